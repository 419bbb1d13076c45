// Inline "$…$" math drawn in place while the setting is on: the source shows
// while the selection touches it, and only changed text blocks are scanned again.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

import { loadKatex, mathHtml } from './katexRender';

export const inlineMathKey = new PluginKey<DecorationSet>('vellaris-inline-math');

export interface InlineMathOptions {
  enabled: () => boolean;
}

/** A single "$" not next to another, content on one line, the closing "$" after a non-blank. */
const INLINE_MATH = /(?<!\$)\$(?!\$)([^\n$]*?[^\s$])\$(?!\$)/g;

interface Span {
  from: number;
  to: number;
  tex: string;
}

/** Spans by text block, offsets from the block's start: unchanged blocks are not scanned again. */
const scanned = new WeakMap<PMNode, Span[]>();

export function inlineMathSpans(block: PMNode): Span[] {
  const known = scanned.get(block);
  if (known) return known;
  const text = block.textBetween(0, block.content.size, undefined, '\ufffc');
  const spans: Span[] = [];
  for (const match of text.matchAll(INLINE_MATH)) {
    const start = match.index ?? 0;
    spans.push({ from: start, to: start + match[0].length, tex: match[1] ?? '' });
  }
  scanned.set(block, spans);
  return spans;
}

function build(state: EditorState): DecorationSet {
  const decorations: Decoration[] = [];
  const { from: selFrom, to: selTo } = state.selection;
  let needsKatex = false;
  state.doc.descendants((node, pos) => {
    if (!node.isTextblock) return !node.isAtom;
    if (node.type.name === 'heading' || node.type.spec.code) return false;
    for (const span of inlineMathSpans(node)) {
      const from = pos + 1 + span.from;
      const to = pos + 1 + span.to;
      if (selFrom <= to && selTo >= from) {
        decorations.push(Decoration.inline(from, to, { class: 'inline-math-source' }));
        continue;
      }
      const html = mathHtml(span.tex, false);
      if (html === undefined) needsKatex = true;
      // An error (or KaTeX still loading) leaves the source in view.
      if (!html) continue;
      decorations.push(
        Decoration.widget(
          from,
          () => {
            const element = document.createElement('span');
            element.className = 'inline-math';
            element.setAttribute('data-type', 'inline-math');
            element.setAttribute('contenteditable', 'false');
            element.innerHTML = html;
            return element;
          },
          { side: -1, key: `math:${span.tex}`, ignoreSelection: true },
        ),
        Decoration.inline(from, to, { class: 'inline-math-hidden' }),
      );
    }
    return false;
  });
  const set = DecorationSet.create(state.doc, decorations);
  return needsKatex ? Object.assign(set, { needsKatex: true }) : set;
}

export const InlineMath = Extension.create<InlineMathOptions>({
  name: 'vellarisInlineMath',

  addOptions() {
    return { enabled: () => false };
  },

  addProseMirrorPlugins() {
    const enabled = () => this.options.enabled();
    return [
      new Plugin<DecorationSet>({
        key: inlineMathKey,
        state: {
          init: (_config, state) => (enabled() ? build(state) : DecorationSet.empty),
          apply: (tr, value, _old, state) => {
            if (!tr.docChanged && !tr.selectionSet && !tr.getMeta(inlineMathKey)) return value;
            return enabled() ? build(state) : DecorationSet.empty;
          },
        },
        view: (view) => {
          const check = () => {
            const set = inlineMathKey.getState(view.state) as
              (DecorationSet & { needsKatex?: boolean }) | undefined;
            if (!set?.needsKatex) return;
            loadKatex()
              .then(() => {
                if (!view.isDestroyed) view.dispatch(view.state.tr.setMeta(inlineMathKey, true));
              })
              .catch(() => undefined);
          };
          check();
          return { update: check };
        },
        props: { decorations: (state) => inlineMathKey.getState(state) },
      }),
    ];
  },
});
