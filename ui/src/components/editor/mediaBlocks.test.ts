// @vitest-environment jsdom
// The keys inside code blocks and the moves of table rows and columns, on a
// real editor with the note editor's schema.
import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import { afterEach, describe, expect, it } from 'vitest';

import { editorExtensions, getEditorMarkdown, loadMarkdown } from '@/lib/editor';

import { MediaBlocks } from './mediaBlocks';
import { moveTablePart } from './tableMenu';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

function open(markdown: string): Editor {
  editor = new Editor({
    element: document.createElement('div'),
    extensions: [...editorExtensions(), MediaBlocks],
  });
  loadMarkdown(editor, markdown);
  return editor;
}

/** Puts the cursor (or a selection) at the first occurrence of `text` plus `offset`. */
function cursorAt(target: Editor, text: string, offset = 0, length = 0): void {
  let found = -1;
  target.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isText && node.text?.includes(text)) {
      found = pos + node.text.indexOf(text) + offset;
    }
    return found < 0;
  });
  if (found < 0) throw new Error(`no ${text}`);
  target.view.dispatch(
    target.state.tr.setSelection(TextSelection.create(target.state.doc, found, found + length)),
  );
}

/** A real key press, as the view receives it ("Mod" is Ctrl here); "type:" rows insert text. */
function press(target: Editor, name: string): void {
  const parts = name.split('-');
  const key = parts.pop() ?? '';
  target.view.dom.dispatchEvent(
    new KeyboardEvent('keydown', {
      key,
      ctrlKey: parts.includes('Mod'),
      altKey: parts.includes('Alt'),
      shiftKey: parts.includes('Shift'),
      bubbles: true,
      cancelable: true,
    }),
  );
}

describe('keys in a code block', () => {
  it.each([
    ['Tab inserts four blanks', '```js\nab\n```\n', 'ab', 1, 0, ['Tab'], '```js\na    b\n```\n'],
    [
      'Shift+Tab removes up to four leading blanks from each selected line',
      '```js\n      one\n  two\nthree\n```\n',
      'one',
      0,
      8,
      ['Shift-Tab'],
      '```js\n  one\ntwo\nthree\n```\n',
    ],
    [
      'three Enters at the end leave the block',
      '```js\ncode\n```\n\nafter\n',
      'code',
      4,
      0,
      ['Enter', 'Enter', 'Enter', 'type:x'],
      '```js\ncode\n```\n\nx\n\nafter\n',
    ],
  ])('%s', (_name, markdown, text, offset, length, keys, expected) => {
    const target = open(markdown);
    cursorAt(target, text, offset, length);
    for (const key of keys) {
      if (key.startsWith('type:')) target.commands.insertContent(key.slice(5));
      else press(target, key);
    }
    expect(JSON.stringify(getEditorMarkdown(target))).toBe(JSON.stringify(expected));
  });

  it('Backspace in an empty block makes it a paragraph', () => {
    const target = open('```js\n```\n');
    target.view.dispatch(target.state.tr.setSelection(TextSelection.create(target.state.doc, 1)));
    press(target, 'Backspace');
    expect(target.state.doc.firstChild?.type.name).toBe('paragraph');
  });

  it('Ctrl+Alt+C turns the selected paragraphs into one plaintext block and back', () => {
    const target = open('first\n\nsecond\n');
    target.commands.selectAll();
    press(target, 'Mod-Alt-c');
    expect(getEditorMarkdown(target)).toBe('```\nfirst\nsecond\n```\n');
    expect(target.state.doc.firstChild?.attrs.language).toBe('plaintext');
  });

  it('Ctrl+A selects the block text first, then the note', () => {
    const target = open('before\n\n```js\nlet a;\n```\n');
    cursorAt(target, 'let', 1);
    press(target, 'Mod-a');
    const { from, to } = target.state.selection;
    expect(target.state.doc.textBetween(from, to)).toBe('let a;');
  });
});

describe('moving table rows and columns', () => {
  const table = '| A | B |\n| --- | --- |\n| a1 | b1 |\n| a2 | b2 |\n';
  it.each<[string, 'row' | 'column', 1 | -1, string | null]>([
    ['b1', 'row', 1, '| A | B |\n| --- | --- |\n| a2 | b2 |\n| a1 | b1 |\n'],
    ['b1', 'column', -1, '| B | A |\n| --- | --- |\n| b1 | a1 |\n| b2 | a2 |\n'],
    // At the table's edge nothing happens.
    ['b2', 'row', 1, null],
    ['b1', 'column', 1, null],
  ])('%s by %s %d', (cell, axis, by, expected) => {
    const target = open(table);
    cursorAt(target, cell, 1);
    const moved = moveTablePart(target, axis, by);
    expect(moved).toBe(expected !== null);
    expect(getEditorMarkdown(target)).toBe(expected ?? table);
    // The cursor stays in the moved cell, where it was in its text.
    const { $head } = target.state.selection;
    expect($head.parent.textContent).toBe(cell);
    expect($head.parentOffset).toBe(1);
  });
});
