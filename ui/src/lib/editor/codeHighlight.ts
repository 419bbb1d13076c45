// Highlighted code: token colours as decorations over code blocks near the
// viewport, cached per block and recomputed only where the text changed.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { EditorView } from '@tiptap/pm/view';
import type { ThemedToken } from 'shiki/core';

import { loadHighlighter } from './highlighter';
import type { CodeTheme } from './highlighter';

export const codeHighlightKey = new PluginKey<HighlightState>('vellaris-code-highlight');

/** Marks a code block's element as far from the viewport: it is highlighted once it comes near. */
export const FAR_ATTRIBUTE = 'data-far';

interface HighlightState {
  decorations: DecorationSet;
}

interface BlockResult {
  from: number;
  to: number;
  decorations: Decoration[];
}

type HighlightMeta = { kind: 'results'; results: BlockResult[] } | { kind: 'refresh' };

/** The application theme's kind, as the shell sets it on the page. */
export function currentCodeTheme(): CodeTheme {
  if (typeof document === 'undefined') return 'github-dark';
  return document.documentElement.getAttribute('theme-type') === 'light'
    ? 'github-light'
    : 'github-dark';
}

function tokenDecorations(start: number, lines: ThemedToken[][]): Decoration[] {
  const decorations: Decoration[] = [];
  let pos = start;
  for (const line of lines) {
    for (const token of line) {
      const end = pos + token.content.length;
      const style = [
        token.color ? `color: ${token.color}` : '',
        (token.fontStyle ?? 0) & 1 ? 'font-style: italic' : '',
        (token.fontStyle ?? 0) & 2 ? 'font-weight: bold' : '',
      ]
        .filter(Boolean)
        .join('; ');
      if (style && end > pos) decorations.push(Decoration.inline(pos, end, { style }));
      pos = end;
    }
    pos += 1;
  }
  return decorations;
}

interface CodeBlockAt {
  node: PMNode;
  pos: number;
  /** A Mermaid block, which the diagram view draws instead. */
  diagram: boolean;
}

/** The code blocks of a top-level block, from its start; kept per block, which never changes. */
const blockCodeBlocks = new WeakMap<PMNode, CodeBlockAt[]>();

function codeBlocksOf(block: PMNode): CodeBlockAt[] {
  let found = blockCodeBlocks.get(block);
  if (found) return found;
  found = [];
  const blocks = found;
  const visit = (node: PMNode, pos: number): boolean => {
    if (node.type.name === 'codeBlock') {
      blocks.push({ node, pos, diagram: String(node.attrs.language).toLowerCase() === 'mermaid' });
      return false;
    }
    return !node.isTextblock && !node.isAtom;
  };
  if (visit(block, 0)) block.descendants((node, pos) => visit(node, pos + 1));
  blockCodeBlocks.set(block, blocks);
  return blocks;
}

/** Every code block in document order, diagrams too. */
function codeBlocks(doc: PMNode): CodeBlockAt[] {
  const blocks: CodeBlockAt[] = [];
  doc.forEach((block, offset) => {
    for (const each of codeBlocksOf(block)) blocks.push({ ...each, pos: offset + each.pos });
  });
  return blocks;
}

/** The code block node views' elements, as the node view marks them. */
const CODE_BLOCK_SELECTOR = '[data-type="code-block"]';

/** The least time between two steps that apply highlighting. */
export const HIGHLIGHT_STEP_MS = 100;

/** Above this many blocks to look up, one query of the page beats a position lookup each. */
const LOOKUPS_BY_POSITION = 8;

class HighlightView {
  /** By position, language, theme and the first 100 characters; the whole text confirms a hit. */
  private readonly cache = new Map<string, { text: string; lines: ThemedToken[][] | null }>();
  private readonly latest = new Map<number, number>();
  /** Blocks already asked for, by theme: a block whose text changes is a new node. */
  private readonly done = new WeakMap<PMNode, CodeTheme>();
  private sequence = 0;
  private theme = currentCodeTheme();
  private readonly observer: MutationObserver | null;
  private readonly nearObserver: MutationObserver | null;

  constructor(private readonly view: EditorView) {
    const refresh = () => {
      if (!view.isDestroyed)
        view.dispatch(view.state.tr.setMeta(codeHighlightKey, { kind: 'refresh' }));
    };
    if (typeof MutationObserver === 'undefined') {
      this.observer = null;
      this.nearObserver = null;
    } else {
      this.observer = new MutationObserver(() => {
        if (currentCodeTheme() !== this.theme) refresh();
      });
      this.observer.observe(document.documentElement, { attributeFilter: ['theme-type'] });
      // A block coming near the viewport drops its mark: highlight it then,
      // without a transaction of its own (that would redraw the whole note).
      this.nearObserver = new MutationObserver(() => {
        if (!view.isDestroyed) this.run();
      });
      this.nearObserver.observe(view.dom, { attributeFilter: [FAR_ATTRIBUTE], subtree: true });
    }
    this.run();
  }

  update(view: EditorView, previous: EditorState): void {
    if (
      view.state.doc !== previous.doc ||
      codeHighlightKey.getState(view.state) !== codeHighlightKey.getState(previous)
    ) {
      this.run();
    }
  }

  destroy(): void {
    this.observer?.disconnect();
    this.nearObserver?.disconnect();
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.wait) clearTimeout(this.wait);
  }

  private pending: { result: BlockResult; node: PMNode; doc: PMNode }[] = [];
  private frame = 0;
  private wait: ReturnType<typeof setTimeout> | 0 = 0;
  private lastFlush = -Infinity;

  /**
   * Results that arrive together are applied in one step in a frame, and
   * steps come at most every `HIGHLIGHT_STEP_MS`: each step is a transaction
   * over the whole note, too costly for every frame of a scroll.
   */
  private queue(result: BlockResult, node: PMNode): void {
    this.pending.push({ result, node, doc: this.view.state.doc });
    if (this.frame || this.wait) return;
    const flush = () => {
      this.frame = 0;
      this.lastFlush = performance.now();
      const queued = this.pending;
      this.pending = [];
      if (this.view.isDestroyed || !queued.length) return;
      const { doc } = this.view.state;
      // A result computed before the latest change is asked for again.
      const stale = queued.filter((each) => each.doc !== doc);
      for (const each of stale) this.done.delete(each.node);
      const results = queued.filter((each) => each.doc === doc).map((each) => each.result);
      if (stale.length) queueMicrotask(() => this.view.isDestroyed || this.run());
      if (!results.length) return;
      this.view.dispatch(
        this.view.state.tr
          .setMeta(codeHighlightKey, { kind: 'results', results })
          .setMeta('addToHistory', false),
      );
    };
    if (typeof requestAnimationFrame === 'undefined') {
      queueMicrotask(flush);
      return;
    }
    const due = this.lastFlush + HIGHLIGHT_STEP_MS - performance.now();
    if (due <= 0) this.frame = requestAnimationFrame(flush);
    else
      this.wait = setTimeout(() => {
        this.wait = 0;
        this.frame = requestAnimationFrame(flush);
      }, due);
  }

  /** The elements last seen far from the viewport, by block: those need no new lookup while still far. */
  private readonly far = new WeakMap<PMNode, Element>();

  /**
   * The elements of the blocks at `wanted` (indexes into `blocks`). A position
   * lookup walks the document from its start, so for many blocks (a note just
   * loaded) the node views' elements are paired with the blocks in document
   * order instead, when there is exactly one element for each block.
   */
  private elementsOf(
    blocks: readonly { node: PMNode; pos: number }[],
    wanted: readonly number[],
  ): Map<number, Node | null> {
    const found = new Map<number, Node | null>();
    if (wanted.length > LOOKUPS_BY_POSITION) {
      const elements = this.view.dom.querySelectorAll(CODE_BLOCK_SELECTOR);
      if (elements.length === blocks.length) {
        for (const index of wanted) found.set(index, elements[index] ?? null);
        return found;
      }
    }
    for (const index of wanted) found.set(index, this.view.nodeDOM(blocks[index]!.pos));
    return found;
  }

  private run(): void {
    const { state } = this.view;
    const theme = currentCodeTheme();
    this.theme = theme;
    const blocks = codeBlocks(state.doc);
    const wanted: number[] = [];
    // A block standing twice in the note has an element for each place: looked up each time.
    const seen = new Set<PMNode>();
    const twice = new Set<PMNode>();
    for (const { node } of blocks) (seen.has(node) ? twice : seen).add(node);
    blocks.forEach(({ node, diagram }, index) => {
      if (diagram || this.done.get(node) === theme) return;
      const far = twice.has(node) ? undefined : this.far.get(node);
      if (far?.isConnected && far.hasAttribute(FAR_ATTRIBUTE)) return;
      wanted.push(index);
    });
    if (!wanted.length) return;
    const elements = this.elementsOf(blocks, wanted);
    for (const index of wanted) {
      const { node, pos } = blocks[index]!;
      const element = elements.get(index);
      if (element instanceof HTMLElement && element.hasAttribute(FAR_ATTRIBUTE)) {
        this.far.set(node, element);
        continue;
      }
      this.far.delete(node);
      this.done.set(node, theme);
      const language = String(node.attrs.language);
      const text = node.textContent;
      const key = `${pos}\u0000${language}\u0000${theme}\u0000${text.slice(0, 100)}`;
      const id = ++this.sequence;
      this.latest.set(pos, id);
      const apply = (lines: ThemedToken[][] | null) => {
        // Only the latest request for a block is applied, and only to the text it was made for.
        if (this.view.isDestroyed || this.latest.get(pos) !== id) return;
        const current = this.view.state.doc.nodeAt(pos);
        if (current?.type.name !== 'codeBlock' || current.textContent !== text) return;
        this.cache.set(key, { text, lines });
        this.queue(
          {
            from: pos + 1,
            to: pos + current.nodeSize - 1,
            decorations: lines ? tokenDecorations(pos + 1, lines) : [],
          },
          node,
        );
      };
      const cached = this.cache.get(key);
      if (cached?.text === text) {
        queueMicrotask(() => apply(cached.lines));
        continue;
      }
      loadHighlighter()
        .then((highlighter) => highlighter.tokens(text, language, theme))
        .then(apply, () => apply(null));
    }
  }
}

export const CodeHighlight = Extension.create({
  name: 'vellarisCodeHighlight',

  addProseMirrorPlugins() {
    return [
      new Plugin<HighlightState>({
        key: codeHighlightKey,
        state: {
          init: () => ({ decorations: DecorationSet.empty }),
          apply: (tr, value) => {
            const meta = tr.getMeta(codeHighlightKey) as HighlightMeta | undefined;
            let decorations = value.decorations.map(tr.mapping, tr.doc);
            if (meta?.kind === 'results') {
              for (const result of meta.results) {
                decorations = decorations
                  .remove(decorations.find(result.from, result.to))
                  .add(tr.doc, result.decorations);
              }
            }
            return meta?.kind === 'refresh' || decorations !== value.decorations
              ? { decorations }
              : value;
          },
        },
        view: (view) => new HighlightView(view),
        props: {
          decorations: (state) => codeHighlightKey.getState(state)?.decorations ?? null,
        },
      }),
    ];
  },
});
