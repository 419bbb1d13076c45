// Editing external links: the link key, typed links, following a link with
// a modifier click and turning a link into an embed with Alt+click.
import { Extension, InputRule, getMarkRange } from '@tiptap/core';
import type { ChainedCommands, Editor, JSONContent } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

import { embedForLink, fillFromMetadata, isAcceptedLinkTarget } from './externalLinks';
import type { UrlMetadata } from './externalLinks';
import type { LinkEmbedAttrs } from './forms';

export const INTERNAL_LINK_CLASS = 'internal-link';

export interface ExternalLinkOptions {
  /** Opens a link: inside the application when `internal`, else with the system opener. */
  follow: (href: string, internal: boolean) => void;
  /** The page metadata that fills a new link card's empty fields. */
  fetchMetadata: (url: string) => Promise<UrlMetadata>;
  /** Right and Space close a typed link, as they close other typed pairs. */
  wrapWithPairs: () => boolean;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    externalLinks: {
      /** Makes the link at `pos` an image or a link card, as Alt+click does. */
      embedLinkAt: (pos?: number) => ReturnType;
    };
  }
}

const TYPED_LINK = /\[([^[\]]+)\]\(([^()\s]+)\)$/;
const OPEN_TYPED_LINK = /\[([^[\]]+)\]\(([^()\s]+)$/;

const isInternal = (className: unknown) =>
  typeof className === 'string' && className.split(/\s+/).includes(INTERNAL_LINK_CLASS);

/** The link mark's range and attributes at `pos`, if any. */
function linkAt(doc: PMNode, pos: number) {
  const type = doc.type.schema.marks.link;
  if (!type) return null;
  const $pos = doc.resolve(pos);
  const range = getMarkRange($pos, type);
  if (!range) return null;
  let attrs: Record<string, unknown> | null = null;
  doc.nodesBetween(range.from, range.to, (node) => {
    const mark = type.isInSet(node.marks);
    if (mark && !attrs) attrs = mark.attrs;
  });
  return attrs ? { ...range, attrs: attrs as Record<string, unknown> } : null;
}

function linkOfEvent(view: EditorView, event: MouseEvent) {
  const anchor = (event.target as Element | null)?.closest?.('a[href]');
  if (!anchor || !view.dom.contains(anchor)) return null;
  const pos = view.posAtDOM(anchor, 0);
  return { anchor, pos };
}

/** Replaces the link at `pos` by the embed it names; false when there is no link or it does not parse. */
function makeEmbed(
  editor: Editor,
  state: EditorState,
  chain: () => ChainedCommands,
  options: ExternalLinkOptions,
  pos: number,
): boolean {
  const link = linkAt(state.doc, pos);
  if (!link) return false;
  const text = state.doc.textBetween(link.from, link.to);
  const choice = embedForLink(String(link.attrs.href ?? ''), text);
  if (!choice) return false;
  const $from = state.doc.resolve(link.from);
  const top = $from.depth >= 1 ? $from.node(1) : null;
  const wholeParagraph =
    $from.depth === 1 &&
    top?.type.name === 'paragraph' &&
    link.from === $from.start(1) &&
    link.to === $from.end(1);
  const range = wholeParagraph
    ? { from: $from.before(1), to: $from.after(1) }
    : { from: link.from, to: link.to };
  const content: JSONContent[] =
    choice.type === 'image'
      ? [
          { type: 'image', attrs: { src: choice.src, alt: choice.alt, title: choice.title } },
          { type: 'paragraph' },
        ]
      : [{ type: 'linkEmbed', attrs: choice.attrs }];
  if (!chain().insertContentAt(range, content).run()) return false;
  if (choice.type === 'linkEmbed') fillLater(editor, options, choice.attrs);
  return true;
}

const sameAttrs = (node: PMNode, attrs: LinkEmbedAttrs) =>
  (Object.keys(attrs) as (keyof LinkEmbedAttrs)[]).every((key) => node.attrs[key] === attrs[key]);

/** The card as made until the page answers; a failed fetch leaves it so. */
function fillLater(editor: Editor, options: ExternalLinkOptions, made: LinkEmbedAttrs): void {
  options.fetchMetadata(made.url).then(
    (metadata) => {
      if (editor.isDestroyed) return;
      const filled = fillFromMetadata(made, metadata);
      let at = -1;
      editor.state.doc.descendants((node, pos) => {
        if (at < 0 && node.type.name === 'linkEmbed' && sameAttrs(node, made)) at = pos;
        return at < 0;
      });
      if (at < 0) return;
      const tr = editor.state.tr.setNodeMarkup(at, undefined, filled);
      editor.view.dispatch(tr.setMeta('addToHistory', false));
    },
    () => undefined,
  );
}

/** Turns "[text](target" + ")" before the cursor into linked text. */
function closeTypedLink(editor: Editor, withBlank: boolean): boolean {
  const { state } = editor;
  const { $from, empty } = state.selection;
  if (!empty || !$from.parent.isTextblock || $from.parent.type.spec.code) return false;
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, '\ufffc');
  const after = $from.parent.textBetween($from.parentOffset, $from.parent.content.size);
  const closed = TYPED_LINK.exec(before);
  const open = closed ? null : after.startsWith(')') ? OPEN_TYPED_LINK.exec(before) : null;
  const match = closed ?? open;
  if (!match || !isAcceptedLinkTarget(match[2] ?? '')) return false;
  const linkType = state.schema.marks.link;
  if (!linkType) return false;
  const from = $from.pos - match[0].length;
  const to = $from.pos + (open ? 1 : 0);
  const label = match[1] ?? '';
  const tr = state.tr.replaceWith(
    from,
    to,
    state.schema.text(label, [linkType.create({ href: match[2] })]),
  );
  if (withBlank) tr.insertText(' ', from + label.length);
  tr.removeStoredMark(linkType);
  editor.view.dispatch(tr);
  return true;
}

export const ExternalLinks = Extension.create<ExternalLinkOptions>({
  name: 'vellarisExternalLinks',
  priority: 150,

  addOptions: () => ({
    follow: () => undefined,
    fetchMetadata: () => Promise.reject(new Error('No link previews here')),
    wrapWithPairs: () => true,
  }),

  addCommands() {
    return {
      embedLinkAt:
        (pos) =>
        ({ editor, state, chain }) =>
          makeEmbed(editor, state, chain, this.options, pos ?? state.selection.from),
    };
  },

  addKeyboardShortcuts() {
    return {
      'Mod-Shift-k': () => {
        const { state } = this.editor;
        if (this.editor.isActive('link')) {
          return this.editor.chain().extendMarkRange('link').unsetLink().run();
        }
        if (state.selection.empty) return false;
        return this.editor.chain().setLink({ href: 'about:blank' }).run();
      },
      ArrowRight: () => this.options.wrapWithPairs() && closeTypedLink(this.editor, false),
      Space: () => this.options.wrapWithPairs() && closeTypedLink(this.editor, true),
    };
  },

  addInputRules() {
    return [
      new InputRule({
        find: TYPED_LINK,
        handler: ({ state, range, match }) => {
          const linkType = state.schema.marks.link;
          const label = match[1] ?? '';
          const href = match[2] ?? '';
          const $start = state.doc.resolve(range.from);
          if (!linkType || $start.parent.type.spec.code || !isAcceptedLinkTarget(href)) return null;
          if (state.doc.rangeHasMark(range.from, range.to, state.schema.marks.code!)) return null;
          state.tr
            .replaceWith(
              range.from,
              range.to,
              state.schema.text(label, [linkType.create({ href })]),
            )
            .removeStoredMark(linkType);
        },
      }),
    ];
  },

  addProseMirrorPlugins() {
    const { editor, options } = this;
    return [
      new Plugin({
        key: new PluginKey('vellaris-external-links'),
        props: {
          handleDOMEvents: {
            click: (view, event) => {
              const found = linkOfEvent(view, event);
              if (!found) return false;
              const editable = view.editable;
              const href = found.anchor.getAttribute('href') ?? '';
              const internal = isInternal(found.anchor.getAttribute('class'));
              if (editable && event.altKey && !internal) {
                event.preventDefault();
                editor.chain().focus().embedLinkAt(found.pos).run();
                return true;
              }
              // Links never open by a plain click while editing: the click places the cursor.
              event.preventDefault();
              if (!editable || event.ctrlKey || event.metaKey) {
                if (internal || isAcceptedLinkTarget(href)) options.follow(href, internal);
                return true;
              }
              return false;
            },
          },
        },
      }),
    ];
  },
});
