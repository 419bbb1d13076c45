// The note editor's media: node views for images, videos, stacks and link
// cards, files dropped or pasted into the note, video timestamp links and
// the keys of a focused player.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import type { Mark, Node as PMNode } from '@tiptap/pm/model';
import { NodeSelection, Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { EditorView } from '@tiptap/pm/view';

import { CONTENT_UPDATE_META, MediaCommands, mediaCollapseKey } from '@/lib/editor';
import { editedTopBlocks } from '@/lib/editor/blockEdits';
import { moveListMedia } from '@/lib/editor/listMedia';
import {
  TIMESTAMP_CLASS,
  formatTimestamp,
  isTimestampHref,
  parseTimestampHref,
  timestampHref,
  timestampMarkdown,
  videoNameKey,
} from '@/lib/editor/timestamps';

import { setCollapsed } from './collapse';
import { holdsWebImage, insertDroppedFiles } from './drops';
import { MediaView } from './ImageView';
import type { MediaViewContext } from './ImageView';
import { LinkCardView } from './LinkCardView';
import { StackView } from './StackView';
import { copyText } from './shared';

export const TIMESTAMP_COPIED = 'Timestamp copied';

const mediaKey = new PluginKey('vellaris-media');
const listMediaKey = new PluginKey('vellaris-list-media');
const timestampKey = new PluginKey<DecorationSet>('vellaris-media-timestamps');

export interface MediaEditorOptions {
  noteId: () => string | undefined;
}

interface MediaStorage {
  videos: Set<MediaView>;
  cards: Set<LinkCardView>;
  views: Set<MediaView>;
  /** Seeks waiting for their video's player, by compared name. */
  pending: Map<string, number>;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    mediaEditor: {
      /** Collapses (or expands) every image and video of the note. */
      collapseAllMedia: (collapsed: boolean) => ReturnType;
      /** Seeks the note's video named `file` to `seconds`. */
      seekVideo: (file: string, seconds: number) => ReturnType;
    };
  }
}

/** The timestamp links of a top-level block, from its start; kept per block, which never changes. */
const blockTimestamps = new WeakMap<PMNode, [number, number][]>();

function timestampRanges(block: PMNode): [number, number][] {
  let ranges = blockTimestamps.get(block);
  if (ranges) return ranges;
  ranges = [];
  const found = ranges;
  const visit = (node: PMNode, pos: number): boolean => {
    if (!node.isText) return true;
    const link = node.marks.find((mark) => mark.type.name === 'link');
    if (link && isTimestampHref(link.attrs.href as string)) found.push([pos, pos + node.nodeSize]);
    return false;
  };
  if (visit(block, 0)) block.descendants((node, pos) => visit(node, pos + 1));
  blockTimestamps.set(block, ranges);
  return ranges;
}

function timestampDecorations(doc: PMNode): DecorationSet {
  const decorations: Decoration[] = [];
  doc.forEach((block, offset) => {
    for (const [from, to] of timestampRanges(block)) {
      decorations.push(Decoration.inline(offset + from, offset + to, { class: TIMESTAMP_CLASS }));
    }
  });
  return decorations.length ? DecorationSet.create(doc, decorations) : DecorationSet.empty;
}

/** The decorations after `tr`: only the top-level blocks it edited are read again. */
function nextTimestampDecorations(tr: Transaction, old: DecorationSet): DecorationSet {
  const edited = editedTopBlocks(tr);
  if (!edited) return timestampDecorations(tr.doc);
  let set = old.map(tr.mapping, tr.doc);
  let offset = 0;
  let at = 0;
  for (const index of edited) {
    for (; at < index; at++) offset += tr.doc.child(at).nodeSize;
    const block = tr.doc.child(index);
    set = set.remove(set.find(offset, offset + block.nodeSize));
    const added = timestampRanges(block).map(([from, to]) =>
      Decoration.inline(offset + from, offset + to, { class: TIMESTAMP_CLASS }),
    );
    if (added.length) set = set.add(tr.doc, added);
  }
  return set;
}

/** The extent of the timestamp link touching `pos` in its text block. */
function timestampRange(
  state: EditorState,
  pos: number,
): { from: number; to: number; mark: Mark } | null {
  const $pos = state.doc.resolve(pos);
  if (!$pos.parent.isTextblock) return null;
  const start = $pos.start();
  const runs: { from: number; to: number; mark: Mark }[] = [];
  $pos.parent.forEach((child, offset) => {
    const link = child.marks.find((mark) => mark.type.name === 'link');
    if (!link || !isTimestampHref(link.attrs.href as string)) return;
    const from = start + offset;
    const last = runs[runs.length - 1];
    if (last && last.to === from && last.mark.eq(link)) last.to = from + child.nodeSize;
    else runs.push({ from, to: from + child.nodeSize, mark: link });
  });
  return runs.find((run) => run.from <= pos && pos <= run.to) ?? null;
}

/** A marker: a bullet item holding the timestamp link, a blank and the note. */
function insertMarker(editor: Editor, video: MediaView, seconds: number, note = ''): void {
  const pos = video.position();
  if (pos === undefined) return;
  const { schema } = editor.state;
  const link = schema.marks.link;
  const { paragraph, bulletList, listItem, hardBreak } = schema.nodes;
  if (!link || !paragraph || !bulletList || !listItem) return;
  const title = video.names[0] ?? '';
  const content: PMNode[] = [
    schema.text(formatTimestamp(seconds), [link.create({ href: timestampHref(title, seconds) })]),
  ];
  const lines = note.split('\n').filter((line, i, all) => line || i < all.length - 1);
  if (lines.length) {
    content.push(schema.text(' '));
    lines.forEach((line, i) => {
      if (i && hardBreak) content.push(hardBreak.create());
      if (line) content.push(schema.text(line));
    });
  }
  const item = listItem.create(null, paragraph.create(null, content));
  const node = editor.state.doc.nodeAt(pos);
  if (!node) return;
  const after = pos + node.nodeSize;
  const next = editor.state.doc.nodeAt(after);
  const tr = editor.state.tr;
  if (next?.type === bulletList && firstTimestampNames(next, video)) {
    tr.insert(after + next.nodeSize - 1, item);
  } else {
    tr.insert(after, bulletList.create(null, item));
  }
  editor.view.dispatch(tr);
}

function firstTimestampNames(list: PMNode, video: MediaView): boolean {
  let target: string | null = null;
  list.descendants((node) => {
    if (target !== null) return false;
    const link = node.marks.find((mark) => mark.type.name === 'link');
    const parsed = link ? parseTimestampHref(link.attrs.href as string) : null;
    if (parsed) target = videoNameKey(parsed.file);
    return true;
  });
  return target !== null && video.names.map(videoNameKey).includes(target);
}

export const MediaEditor = Extension.create<MediaEditorOptions, MediaStorage>({
  name: 'vellarisMediaEditor',
  // Files are taken before the Markdown paste looks at the clipboard's text.
  priority: 110,

  addOptions: () => ({ noteId: () => undefined }),

  addStorage: () => ({ videos: new Set(), cards: new Set(), views: new Set(), pending: new Map() }),

  addExtensions: () => [MediaCommands],

  addCommands() {
    return {
      collapseAllMedia:
        (collapsed) =>
        ({ state }) => {
          const keys: string[] = [];
          state.doc.descendants((node, pos) => {
            if (node.type.name === 'image' || node.type.name === 'video') {
              keys.push(mediaCollapseKey(node.type.name, node.attrs, pos));
            }
            return true;
          });
          setCollapsed(this.options.noteId(), keys, collapsed);
          this.storage.views.forEach((view) => view.refresh());
          return true;
        },
      seekVideo:
        (file, seconds) =>
        ({ tr, dispatch }) => {
          const key = videoNameKey(file);
          for (const view of this.storage.videos) {
            const video = view.video;
            if (video && view.names.some((name) => videoNameKey(name) === key)) {
              video.currentTime = seconds;
              const pos = view.position();
              if (pos !== undefined && dispatch) tr.setSelection(NodeSelection.create(tr.doc, pos));
              view.dom.scrollIntoView({ block: 'nearest' });
              return true;
            }
          }
          for (const card of this.storage.cards) {
            const { embedUrl, title, url } = card.attrs;
            if ([embedUrl, title, url].some((name) => name && videoNameKey(name) === key)) {
              card.send({ type: 'seekTo', seconds });
              card.dom.scrollIntoView({ block: 'nearest' });
              return true;
            }
          }
          // The video may not have drawn its player yet.
          this.storage.pending.set(key, seconds);
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    // The cursor never rests inside a timestamp link: it steps over it, and
    // deleting next to it removes it whole.
    const atTimestamp = (forward: boolean) => {
      const { state } = this.editor;
      if (!state.selection.empty) return null;
      const at = state.selection.from;
      const range = timestampRange(state, at);
      if (!range) return null;
      return (forward ? at < range.to : at > range.from) ? range : null;
    };
    const jump = (forward: boolean) => () => {
      const range = atTimestamp(forward);
      if (!range) return false;
      const { state } = this.editor;
      const to = forward ? range.to : range.from;
      this.editor.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, to)));
      return true;
    };
    const removeWhole = (forward: boolean) => () => {
      const range = atTimestamp(forward);
      if (!range) return false;
      this.editor.view.dispatch(this.editor.state.tr.delete(range.from, range.to));
      return true;
    };
    return {
      ArrowRight: jump(true),
      ArrowLeft: jump(false),
      Backspace: removeWhole(false),
      Delete: removeWhole(true),
    };
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    const storage = this.storage;
    const options = this.options;
    const registerPlayer = (view: MediaView) => {
      storage.videos.add(view);
      const video = view.video;
      for (const name of view.names) {
        const seconds = storage.pending.get(videoNameKey(name));
        if (seconds !== undefined && video) {
          storage.pending.delete(videoNameKey(name));
          video.currentTime = seconds;
        }
      }
      return () => storage.videos.delete(view);
    };
    const registerCard = (card: LinkCardView) => {
      storage.cards.add(card);
      const { embedUrl, title, url } = card.attrs;
      for (const name of [embedUrl, title, url]) {
        const seconds = name ? storage.pending.get(videoNameKey(name)) : undefined;
        if (seconds !== undefined) {
          storage.pending.delete(videoNameKey(name));
          card.send({ type: 'seekTo', seconds });
        }
      }
      return () => storage.cards.delete(card);
    };
    const playerKeys = (view: MediaView, event: KeyboardEvent): boolean => {
      const video = view.video;
      if (!video || event.ctrlKey || event.metaKey || event.altKey) return false;
      const title = view.names[0] ?? '';
      if (event.key === ' ') {
        if (video.paused) void video.play().catch(() => undefined);
        else video.pause();
        return true;
      }
      if (event.key === 'c') {
        void copyText(timestampMarkdown(title, video.currentTime), TIMESTAMP_COPIED);
        return true;
      }
      if (event.key === 'm' && editor.isEditable) {
        insertMarker(editor, view, video.currentTime);
        return true;
      }
      if (event.key === 'n' && editor.isEditable) {
        const seconds = video.currentTime;
        const text = window.prompt(`Note at ${formatTimestamp(seconds)}`);
        if (text !== null) insertMarker(editor, view, seconds, text);
        return true;
      }
      return false;
    };
    const context: MediaViewContext & { registerCard: typeof registerCard } = {
      editor,
      noteId: () => options.noteId(),
      registerPlayer,
      playerKeys,
      registerCard,
    };
    const mediaView = (node: PMNode, view: EditorView, getPos: () => number | undefined) => {
      const media = new MediaView(node, view, getPos, context);
      storage.views.add(media);
      const destroy = media.destroy.bind(media);
      media.destroy = () => {
        storage.views.delete(media);
        destroy();
      };
      return media;
    };
    const takeFiles = (files: File[], at?: number) => {
      if (!editor.isEditable) return false;
      void insertDroppedFiles(editor, files, at);
      return true;
    };
    return [
      new Plugin({
        key: mediaKey,
        props: {
          nodeViews: {
            image: mediaView,
            video: mediaView,
            mediaStack: (node, view, getPos) => new StackView(node, view, getPos, context),
            linkEmbed: (node, view, getPos) => new LinkCardView(node, view, getPos, context),
          },
          handlePaste: (_view, event) => {
            const data = event.clipboardData;
            const files = Array.from(data?.files ?? []);
            if (files.length === 0) return false;
            if (holdsWebImage(data?.getData('text/html') ?? '')) return false;
            return takeFiles(files);
          },
          handleDrop: (view, event, _slice, moved) => {
            const files = Array.from(event.dataTransfer?.files ?? []);
            const at = view.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
            if (files.length) return takeFiles(files, at);
            // An image or video of the note dropped onto a stack joins it.
            const target = (event.target as HTMLElement | null)?.closest('.media-stack');
            const selection = view.state.selection;
            if (
              moved &&
              target &&
              selection instanceof NodeSelection &&
              (selection.node.type.name === 'image' || selection.node.type.name === 'video')
            ) {
              const stackPos = view.posAtDOM(target, 0);
              const stack = view.state.doc.nodeAt(stackPos);
              if (stack?.type.name !== 'mediaStack') return false;
              editor.commands.moveMediaToStack(selection.from, stackPos);
              return true;
            }
            return false;
          },
        },
      }),
      new Plugin({
        key: listMediaKey,
        // Only edits: a note as loaded is shown as written.
        appendTransaction: (transactions, _old, state) =>
          transactions.some((tr) => tr.docChanged) &&
          !transactions.some((tr) => tr.getMeta(CONTENT_UPDATE_META))
            ? moveListMedia(state, transactions)
            : null,
      }),
      new Plugin<DecorationSet>({
        key: timestampKey,
        state: {
          init: (_config, state) => timestampDecorations(state.doc),
          apply: (tr, old) => (tr.docChanged ? nextTimestampDecorations(tr, old) : old),
        },
        props: {
          decorations: (state) => timestampKey.getState(state),
          handleClick: (view, pos, event) => {
            const link = (event.target as HTMLElement | null)?.closest('a');
            const range = timestampRange(view.state, pos);
            const target = parseTimestampHref(
              (range?.mark.attrs.href as string | undefined) ?? link?.getAttribute('href'),
            );
            if (!target) return false;
            event.preventDefault();
            editor.commands.seekVideo(target.file, target.seconds);
            return true;
          },
        },
      }),
    ];
  },
});
