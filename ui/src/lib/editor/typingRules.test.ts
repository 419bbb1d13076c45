// @vitest-environment jsdom
// Typing rules and key commands of the editor, driven through the view's own handlers.
import { TextSelection } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { DEFAULT_COMMAND_SETTINGS, editorCommandsExtension } from './editorCommands';
import type { EditorCommandSettings } from './editorCommands';
import { createMarkdownEditor, getEditorMarkdown, loadMarkdown } from './index';

let settings: EditorCommandSettings = DEFAULT_COMMAND_SETTINGS;
const editor = createMarkdownEditor({
  extensions: [editorCommandsExtension().configure({ settings: () => settings })],
});
afterAll(() => editor.destroy());

/** Types like the keyboard: each character through the text-input handlers, else inserted. */
function type(text: string) {
  for (const char of text) {
    const { view } = editor;
    const { from, to } = view.state.selection;
    const handled = view.someProp('handleTextInput', (handle) =>
      handle(view, from, to, char, () => view.state.tr.insertText(char, from, to)),
    );
    if (!handled) view.dispatch(view.state.tr.insertText(char, from, to));
  }
}

function press(key: string, modifiers: KeyboardEventInit = {}) {
  const { view } = editor;
  const event = new KeyboardEvent('keydown', { key, ...modifiers });
  return Boolean(view.someProp('handleKeyDown', (handle) => handle(view, event)));
}

function start(markdown: string, caretAfter?: string) {
  settings = DEFAULT_COMMAND_SETTINGS;
  loadMarkdown(editor, markdown);
  const size = editor.state.doc.content.size;
  let at = size - 1;
  if (caretAfter) {
    editor.state.doc.descendants((node, pos) => {
      if (node.isText && node.text!.includes(caretAfter)) {
        at = pos + node.text!.indexOf(caretAfter) + caretAfter.length;
      }
      return true;
    });
  }
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)));
}

function selectText(text: string) {
  editor.state.doc.descendants((node, pos) => {
    if (!node.isText || !node.text!.includes(text)) return true;
    const from = pos + node.text!.indexOf(text);
    editor.view.dispatch(
      editor.state.tr.setSelection(
        TextSelection.create(editor.state.doc, from, from + text.length),
      ),
    );
    return false;
  });
}

describe('typing rules', () => {
  it.each([
    ['a highlight', '==mark==', '==mark==\n'],
    ['a coloured highlight', '==🔴warm==', '==🔴warm==\n'],
    ['coloured text', '~🔵cool~', '~🔵cool~\n'],
    ['underline', '~under~', '~under~\n'],
    ['an em dash and arrows', 'a -- b -> c', 'a — b → c\n'],
  ])('%s', (_name, typed, expected) => {
    start('');
    type(typed);
    expect(getEditorMarkdown(editor)).toBe(expected);
  });

  it('reads "~🔵cool~" as underline when coloured-text rules are off', () => {
    start('');
    settings = { ...DEFAULT_COMMAND_SETTINGS, enableColoredTextInputRules: false };
    type('~🔵cool~');
    const marks = editor.state.doc.firstChild!.firstChild!.marks.map((mark) => mark.type.name);
    expect(marks).toEqual(['underline']);
  });

  it('runs no typography when it is off', () => {
    start('');
    settings = { ...DEFAULT_COMMAND_SETTINGS, typography: { enabled: false } };
    type('a -- b...');
    expect(getEditorMarkdown(editor)).toBe('a -- b...\n');
  });

  it('wraps a selection in pairs, and "[" twice makes a wiki link', () => {
    start('see this one\n');
    selectText('this');
    type('{');
    expect(editor.state.doc.textContent).toBe('see {this} one');
    start('see this one\n');
    selectText('this');
    type('[');
    type('[');
    expect(getEditorMarkdown(editor)).toBe('see [[this]] one\n');
  });

  it('types over a selection when wrapping is off', () => {
    start('see this one\n');
    settings = { ...DEFAULT_COMMAND_SETTINGS, wrapSelectionWithPairs: false };
    selectText('this');
    type('(');
    expect(editor.state.doc.textContent).toBe('see ( one');
  });
});

describe('inline code typing', () => {
  it('Ctrl+E with nothing selected types code until pressed again', () => {
    start('x\n', 'x');
    press('e', { ctrlKey: true });
    type('ab');
    press('e', { ctrlKey: true });
    type('c');
    expect(getEditorMarkdown(editor)).toBe('x`ab`c\n');
  });

  it('does not extend inline code by typing at its end', () => {
    start('a `code`\n', 'code');
    type('!');
    expect(getEditorMarkdown(editor)).toBe('a `code`!\n');
  });

  it('Ctrl+Shift+H highlights in the default highlight colour', () => {
    start('pick me\n');
    settings = { ...DEFAULT_COMMAND_SETTINGS, defaultHighlightColor: 'green' };
    selectText('me');
    press('H', { ctrlKey: true, shiftKey: true, keyCode: 72 });
    expect(getEditorMarkdown(editor)).toBe('pick ==🟢me==\n');
  });

  it('closes "**bold**" on Space, keeping the space outside the mark', () => {
    start('');
    type('say **this**');
    expect(press(' ')).toBe(true);
    type('x');
    expect(getEditorMarkdown(editor)).toBe('say **this** x\n');
  });
});

describe('moves inside tables', () => {
  const table = '| h1 | h2 |\n| --- | --- |\n| a1 | a2 |\n| b1 | b2 |\n';

  it.each([
    [
      'Alt+Up moves the row',
      'b1',
      'ArrowUp',
      '| h1 | h2 |\n| --- | --- |\n| b1 | b2 |\n| a1 | a2 |\n',
    ],
    ['Alt+Down at the last row does nothing', 'b1', 'ArrowDown', table],
    [
      'Alt+Right moves the column',
      'a1',
      'ArrowRight',
      '| h2 | h1 |\n| --- | --- |\n| a2 | a1 |\n| b2 | b1 |\n',
    ],
    ['Alt+Left at the first column does nothing', 'a1', 'ArrowLeft', table],
  ])('%s', (_name, at, key, expected) => {
    start(table, at);
    expect(press(key, { altKey: true })).toBe(true);
    expect(getEditorMarkdown(editor)).toBe(expected);
  });
});
