// In-note find and replace: the matches of the bar's query as decorations,
// the current one marked apart, and the replace operations.
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { EditorView } from '@tiptap/pm/view';

import { buildFindPattern, findInText } from './findPattern';
import type { FindOptions, TextMatch } from './findPattern';

export interface FindState {
  query: string;
  options: FindOptions;
  matches: TextMatch[];
  /** Index into `matches`; -1 without matches. */
  current: number;
}

export const findKey = new PluginKey<FindState>('vellaris-find');

const EMPTY: FindState = {
  query: '',
  options: { caseSensitive: false, wholeWord: false, regex: false },
  matches: [],
  current: -1,
};

/** Matches in each run of adjacent text nodes, in document order. */
export function findMatches(doc: PMNode, query: string, options: FindOptions): TextMatch[] {
  const pattern = buildFindPattern(query, options);
  if (!pattern) return [];
  const matches: TextMatch[] = [];
  let run = '';
  let runStart = 0;
  const flush = () => {
    for (const match of findInText(run, pattern)) {
      matches.push({ from: runStart + match.from, to: runStart + match.to });
    }
    run = '';
  };
  doc.descendants((node, pos) => {
    if (node.isText) {
      if (!run) runStart = pos;
      run += node.text;
      return false;
    }
    flush();
    return true;
  });
  flush();
  return matches;
}

type FindMeta =
  | { kind: 'search'; query: string; options: FindOptions }
  | { kind: 'current'; index: number }
  | { kind: 'clear' };

const withCurrent = (state: FindState, near: number): FindState => {
  if (!state.matches.length) return { ...state, current: -1 };
  const index = state.matches.findIndex((match) => match.to > near);
  return { ...state, current: index < 0 ? 0 : index };
};

export function findReplacePlugin(): Plugin<FindState> {
  return new Plugin<FindState>({
    key: findKey,
    state: {
      init: () => EMPTY,
      apply(tr, value, _old, state) {
        const meta = tr.getMeta(findKey) as FindMeta | undefined;
        if (meta?.kind === 'clear') return EMPTY;
        if (meta?.kind === 'search') {
          const next = { ...value, query: meta.query, options: meta.options };
          next.matches = findMatches(state.doc, meta.query, meta.options);
          return withCurrent(next, state.selection.from);
        }
        if (meta?.kind === 'current') return { ...value, current: meta.index };
        if (!tr.docChanged || !value.query) return value;
        const matches = findMatches(state.doc, value.query, value.options);
        const current = Math.min(value.current, matches.length - 1);
        return { ...value, matches, current: matches.length ? Math.max(current, 0) : -1 };
      },
    },
    props: {
      decorations(state) {
        const find = findKey.getState(state);
        if (!find?.matches.length) return null;
        return DecorationSet.create(
          state.doc,
          find.matches.map((match, index) =>
            Decoration.inline(match.from, match.to, {
              class: index === find.current ? 'find-match find-match-current' : 'find-match',
            }),
          ),
        );
      },
    },
  });
}

export const findStateOf = (state: EditorState): FindState => findKey.getState(state) ?? EMPTY;

function scrollToCurrent(view: EditorView): void {
  const find = findStateOf(view.state);
  const match = find.matches[find.current];
  if (!match) return;
  // Centred rather than merely brought into view.
  const { node } = view.domAtPos(match.from);
  const element = node instanceof Element ? node : node.parentElement;
  element?.scrollIntoView({ block: 'center' });
}

export function setFindQuery(view: EditorView, query: string, options: FindOptions): void {
  view.dispatch(view.state.tr.setMeta(findKey, { kind: 'search', query, options }));
  scrollToCurrent(view);
}

/** Moves to the next (or previous) match, wrapping around. */
export function findStep(view: EditorView, forward: boolean): void {
  const find = findStateOf(view.state);
  const count = find.matches.length;
  if (!count) return;
  const index = (find.current + (forward ? 1 : -1) + count) % count;
  view.dispatch(view.state.tr.setMeta(findKey, { kind: 'current', index }));
  scrollToCurrent(view);
}

export function clearFind(view: EditorView): void {
  view.dispatch(view.state.tr.setMeta(findKey, { kind: 'clear' }));
}

function replaceRange(tr: Transaction, match: TextMatch, text: string): void {
  if (text) tr.insertText(text, match.from, match.to);
  else tr.delete(match.from, match.to);
}

export function replaceCurrent(view: EditorView, text: string): void {
  const find = findStateOf(view.state);
  const match = find.matches[find.current];
  if (!match) return;
  const tr = view.state.tr;
  replaceRange(tr, match, text);
  tr.setSelection(TextSelection.create(tr.doc, match.from + text.length));
  view.dispatch(tr);
  scrollToCurrent(view);
}

/** Replaces every match; later ranges shift by the length difference of earlier ones. */
export function replaceAll(view: EditorView, text: string): void {
  const { matches } = findStateOf(view.state);
  if (!matches.length) return;
  const tr = view.state.tr;
  let shift = 0;
  for (const match of matches) {
    replaceRange(tr, { from: match.from + shift, to: match.to + shift }, text);
    shift += text.length - (match.to - match.from);
  }
  view.dispatch(tr);
}
