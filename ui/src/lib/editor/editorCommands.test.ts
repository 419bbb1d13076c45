// @vitest-environment jsdom
// Block moves, typed-mark closing and the search's text runs on real documents.
import { TextSelection } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { duplicateBlocks, moveBlocks } from './blockMoves';
import { closingSpan } from './editorCommands';
import { findMatches } from './findReplace';
import { createMarkdownEditor, getEditorMarkdown, loadMarkdown } from './index';

const editor = createMarkdownEditor();
afterAll(() => editor.destroy());

/** Puts the selection around the first occurrence of `text` (or the caret after it). */
function select(text: string, caret = false) {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found >= 0 || !node.isText) return found < 0;
    const at = node.text!.indexOf(text);
    if (at >= 0) found = pos + at;
    return false;
  });
  if (found < 0) throw new Error(`no ${text}`);
  const from = caret ? found + text.length : found;
  editor.view.dispatch(
    editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, found + text.length)),
  );
}

const move = (up: boolean) => moveBlocks(editor.state, editor.view.dispatch, up);
const selected = () =>
  editor.state.doc.textBetween(editor.state.selection.from, editor.state.selection.to);

describe('moving blocks', () => {
  it.each([
    ['a paragraph down', 'one\n\ntwo\n\nthree\n', 'one', false, 'two\n\none\n\nthree\n'],
    ['a paragraph up', 'one\n\ntwo\n\nthree\n', 'three', true, 'one\n\nthree\n\ntwo\n'],
    ['the first block up: nothing', 'one\n\ntwo\n', 'one', true, 'one\n\ntwo\n'],
    ['a list item up', '- a\n- b\n- c\n', 'c', true, '- a\n- c\n- b\n'],
    ['the last item of a top-level list down: nothing', '- a\n- b\n', 'b', false, '- a\n- b\n'],
    ['an item with its children', '- a\n  - a1\n- b\n', 'a', false, '- b\n- a\n  - a1\n'],
    ['a nested item among its siblings', '- a\n  - x\n  - y\n', 'y', true, '- a\n  - y\n  - x\n'],
    // Out of the nested list, before (up) or after (down) the item holding it.
    ['the first nested item up', '- a\n  - x\n  - y\n- b\n', 'x', true, '- x\n- a\n  - y\n- b\n'],
    ['the last nested item down', '- a\n  - x\n  - y\n- b\n', 'y', false, '- a\n  - x\n- y\n- b\n'],
    ['a lone nested item down', '- a\n  - x\n- b\n', 'x', false, '- a\n- x\n- b\n'],
    ['a heading past a quote', '# H\n\n> q\n', 'H', false, '> q\n\n# H\n'],
  ])('%s', (_name, markdown, at, up, expected) => {
    loadMarkdown(editor, markdown);
    select(at, true);
    move(up);
    expect(getEditorMarkdown(editor)).toBe(expected);
  });

  it('keeps the selection on the moved text', () => {
    loadMarkdown(editor, 'first\n\nsecond line\n');
    select('cond');
    move(true);
    expect(selected()).toBe('cond');
    move(false);
    expect(selected()).toBe('cond');
  });

  it('moves every item a selection touches', () => {
    loadMarkdown(editor, '- a\n- b\n- c\n- d\n');
    let b = 0;
    let c = 0;
    editor.state.doc.descendants((node, pos) => {
      if (node.text === 'b') b = pos;
      if (node.text === 'c') c = pos + 1;
      return true;
    });
    editor.view.dispatch(
      editor.state.tr.setSelection(TextSelection.create(editor.state.doc, b, c)),
    );
    move(false);
    expect(getEditorMarkdown(editor)).toBe('- a\n- d\n- b\n- c\n');
  });

  it('duplicates above onto the copy, and below with the selection kept', () => {
    loadMarkdown(editor, 'one\n\ntwo\n');
    select('two');
    duplicateBlocks(editor.state, editor.view.dispatch, true);
    expect(getEditorMarkdown(editor)).toBe('one\n\ntwo\n\ntwo\n');
    // The selection is on the upper block, the copy.
    expect(editor.state.selection.$from.index(0)).toBe(1);
    duplicateBlocks(editor.state, editor.view.dispatch, false);
    expect(getEditorMarkdown(editor)).toBe('one\n\ntwo\n\ntwo\n\ntwo\n');
    expect(editor.state.selection.$from.index(0)).toBe(1);
  });
});

describe('closing typed marks', () => {
  it.each([
    ['**bold**', '', '**', { open: 0, inner: 'bold', close: 6 }],
    ['x **bold', '** y', '**', { open: 2, inner: 'bold', close: 8 }],
    ['*it*', '', '*', { open: 0, inner: 'it', close: 3 }],
    ['**bold*', '', '*', null],
    ['** **', '', '**', null],
    ['**', '', '**', null],
    ['a `code`', '', '`', { open: 2, inner: 'code', close: 7 }],
  ])('%j before, %j after, %j', (before, after, sequence, expected) => {
    expect(closingSpan(before, after, sequence)).toEqual(expected);
  });
});

describe('find matches', () => {
  it('finds text across marks within a run, and not across a wiki link', () => {
    loadMarkdown(editor, 'c**at** and cat\n\n[[cat]]s cat\n');
    const found = findMatches(editor.state.doc, 'cat', {
      caseSensitive: false,
      wholeWord: false,
      regex: false,
    }).map(({ from, to }) => editor.state.doc.textBetween(from, to));
    expect(found).toEqual(['cat', 'cat', 'cat']);
  });
});
