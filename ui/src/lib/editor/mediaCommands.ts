// The editor commands that insert and rearrange images, videos, media stacks
// and link cards.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { NodeSelection } from '@tiptap/pm/state';

import { defaultAttachments } from './extensions';
import type { LinkEmbedAttrs, MediaItem } from './forms';
import type { StackSize } from './mediaSize';

export interface FigureAttrs {
  src: string;
  alt?: string | null;
  title?: string | null;
  /** Shown beside the image; kept as its title when no title is given. */
  caption?: string | null;
  width?: number | null;
}

export interface VideoAttrs {
  src: string;
  title?: string | null;
  width?: number | null;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    media: {
      setFigure: (attrs: FigureAttrs) => ReturnType;
      setVideo: (attrs: VideoAttrs) => ReturnType;
      setMediaStack: (attrs: { items: MediaItem[]; size?: StackSize }) => ReturnType;
      addMediaStackItem: (pos: number, item: MediaItem, index?: number) => ReturnType;
      removeMediaStackItem: (pos: number, index: number) => ReturnType;
      removeMediaStack: (pos: number) => ReturnType;
      createMediaStackFromMedia: (pos?: number) => ReturnType;
      moveMediaToStack: (mediaPos: number, stackPos: number, index?: number) => ReturnType;
      unstackMediaStack: (pos: number) => ReturnType;
      setLinkEmbed: (attrs: Partial<LinkEmbedAttrs> & { url: string }) => ReturnType;
    };
  }
}

const MEDIA = new Set(['image', 'video']);

/** The stack item an image or video node becomes. */
export function stackItemOf(node: PMNode): MediaItem {
  const src = (node.attrs.src as string | null) ?? '';
  const name = defaultAttachments.nameOf(src);
  const kind = node.type.name === 'video' ? 'video' : 'image';
  return {
    kind,
    src,
    alt: kind === 'image' ? ((node.attrs.alt as string | null) ?? name ?? '') : '',
    name,
    width: (node.attrs.width as number | null) ?? null,
  };
}

/** The image or video node a stack item turns back into. */
export function nodeOfStackItem(state: EditorState, item: MediaItem): PMNode | null {
  const type = state.schema.nodes[item.kind];
  if (!type) return null;
  const src = item.name !== null ? defaultAttachments.srcFor(item.name) : item.src;
  return item.kind === 'video'
    ? type.create({ src, title: item.name ?? (item.alt || null), width: item.width })
    : type.create({ src, alt: item.alt || item.name, width: item.width });
}

/** Inserts a block at the selection: into an empty list item as its first block, else followed by an empty paragraph. */
function insertMediaBlock(tr: Transaction, node: PMNode, trailing?: PMNode): boolean {
  const { $from } = tr.selection;
  const paragraph = tr.doc.type.schema.nodes.paragraph!;
  const parent = $from.parent;
  const item = $from.depth >= 2 ? $from.node(-1) : null;
  if (
    item &&
    (item.type.name === 'listItem' || item.type.name === 'taskItem') &&
    parent.type === paragraph &&
    parent.content.size === 0 &&
    node.type.spec.group?.split(' ').includes('listMedia') &&
    $from.index(-1) === 0
  ) {
    tr.replaceWith($from.before(), $from.after(), node);
    return true;
  }
  const after = trailing ?? paragraph.create();
  if (parent.isTextblock && parent.content.size === 0 && $from.depth >= 1) {
    tr.replaceWith($from.before(), $from.after(), [node, after]);
  } else {
    const at = $from.depth >= 1 ? $from.after(1) : $from.pos;
    tr.insert(at, [node, after]);
  }
  return true;
}

const nodeAt = (doc: PMNode, pos: number, name: string): PMNode | null => {
  if (pos < 0 || pos > doc.content.size) return null;
  const node = doc.nodeAt(pos);
  return node && node.type.name === name ? node : null;
};

export const MediaCommands = Extension.create({
  name: 'vellarisMediaCommands',

  addCommands() {
    return {
      setFigure:
        (attrs) =>
        ({ tr, state, dispatch }) => {
          const type = state.schema.nodes.image;
          if (!type || !attrs.src) return false;
          const node = type.create({
            src: attrs.src,
            alt: attrs.alt ?? null,
            title: attrs.title ?? attrs.caption ?? null,
            width: attrs.width ?? null,
          });
          return dispatch ? insertMediaBlock(tr, node) : true;
        },
      setVideo:
        (attrs) =>
        ({ tr, state, dispatch }) => {
          const type = state.schema.nodes.video;
          if (!type || !attrs.src) return false;
          const node = type.create({
            src: attrs.src,
            title: attrs.title ?? null,
            width: attrs.width ?? null,
          });
          return dispatch ? insertMediaBlock(tr, node) : true;
        },
      setMediaStack:
        ({ items, size = 'medium' }) =>
        ({ tr, state, dispatch }) => {
          const type = state.schema.nodes.mediaStack;
          if (!type) return false;
          return dispatch ? insertMediaBlock(tr, type.create({ items, size })) : true;
        },
      addMediaStackItem:
        (pos, item, index) =>
        ({ tr, dispatch }) => {
          const stack = nodeAt(tr.doc, pos, 'mediaStack');
          if (!stack) return false;
          const items = [...(stack.attrs.items as MediaItem[])];
          items.splice(index ?? items.length, 0, item);
          if (dispatch) tr.setNodeAttribute(pos, 'items', items);
          return true;
        },
      removeMediaStackItem:
        (pos, index) =>
        ({ tr, dispatch }) => {
          const stack = nodeAt(tr.doc, pos, 'mediaStack');
          const items = stack ? [...(stack.attrs.items as MediaItem[])] : [];
          if (!stack || index < 0 || index >= items.length) return false;
          items.splice(index, 1);
          if (dispatch) tr.setNodeAttribute(pos, 'items', items);
          return true;
        },
      removeMediaStack:
        (pos) =>
        ({ tr, dispatch }) => {
          const stack = nodeAt(tr.doc, pos, 'mediaStack');
          if (!stack) return false;
          if (dispatch) tr.delete(pos, pos + stack.nodeSize);
          return true;
        },
      createMediaStackFromMedia:
        (pos) =>
        ({ tr, state, dispatch }) => {
          const type = state.schema.nodes.mediaStack;
          if (!type) return false;
          const found: { pos: number; node: PMNode }[] = [];
          const { selection } = state;
          if (pos !== undefined) {
            const node = tr.doc.nodeAt(pos);
            if (node && MEDIA.has(node.type.name)) found.push({ pos, node });
          } else if (selection instanceof NodeSelection && MEDIA.has(selection.node.type.name)) {
            found.push({ pos: selection.from, node: selection.node });
          } else {
            tr.doc.nodesBetween(selection.from, selection.to, (node, at) => {
              if (MEDIA.has(node.type.name)) found.push({ pos: at, node });
              return !MEDIA.has(node.type.name);
            });
          }
          if (found.length === 0) return false;
          if (!dispatch) return true;
          const stack = type.create({ items: found.map(({ node }) => stackItemOf(node)) });
          // The later media go first, so the first one's position still holds.
          for (const { pos: at, node } of found.slice(1).reverse()) {
            tr.delete(at, at + node.nodeSize);
          }
          const first = found[0]!;
          tr.replaceWith(first.pos, first.pos + first.node.nodeSize, stack);
          return true;
        },
      moveMediaToStack:
        (mediaPos, stackPos, index) =>
        ({ tr, dispatch }) => {
          const media = tr.doc.nodeAt(mediaPos);
          const stack = nodeAt(tr.doc, stackPos, 'mediaStack');
          if (!media || !MEDIA.has(media.type.name) || !stack) return false;
          if (!dispatch) return true;
          const items = [...(stack.attrs.items as MediaItem[])];
          items.splice(index ?? items.length, 0, stackItemOf(media));
          tr.setNodeAttribute(stackPos, 'items', items);
          tr.delete(mediaPos, mediaPos + media.nodeSize);
          return true;
        },
      unstackMediaStack:
        (pos) =>
        ({ tr, state, dispatch }) => {
          const stack = nodeAt(tr.doc, pos, 'mediaStack');
          if (!stack) return false;
          const nodes = (stack.attrs.items as MediaItem[])
            .map((item) => nodeOfStackItem(state, item))
            .filter((node): node is PMNode => node !== null);
          if (dispatch) {
            if (nodes.length) tr.replaceWith(pos, pos + stack.nodeSize, nodes);
            else tr.delete(pos, pos + stack.nodeSize);
          }
          return true;
        },
      setLinkEmbed:
        (attrs) =>
        ({ tr, state, dispatch }) => {
          const type = state.schema.nodes.linkEmbed;
          const paragraph = state.schema.nodes.paragraph;
          if (!type || !paragraph || !attrs.url) return false;
          const node = type.create({
            kind: attrs.kind ?? 'link',
            url: attrs.url,
            title: attrs.title ?? '',
            domain: attrs.domain ?? '',
            image: attrs.image ?? '',
            description: attrs.description ?? '',
            embedUrl: attrs.embedUrl ?? '',
          });
          // The blank lets the cursor rest after the card at once.
          return dispatch
            ? insertMediaBlock(tr, node, paragraph.create(null, state.schema.text(' ')))
            : true;
        },
    };
  },
});
