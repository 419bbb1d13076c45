// @vitest-environment jsdom
import { afterAll, describe, expect, it } from 'vitest';

import { ExternalLinks } from './externalLinkEditing';
import { createMarkdownEditor, getEditorMarkdown, loadMarkdown } from './index';

const editor = createMarkdownEditor({ extensions: [ExternalLinks] });
afterAll(() => editor.destroy());

/** Types `text` at the end of the first block, each character through the input rules. */
function type(text: string): void {
  for (const char of text) {
    const { from, to } = editor.state.selection;
    const handled = editor.view.someProp('handleTextInput', (handler) =>
      handler(editor.view, from, to, char, () => editor.state.tr.insertText(char, from, to)),
    );
    if (!handled) editor.view.dispatch(editor.state.tr.insertText(char, from, to));
  }
}

function press(key: string, modifiers: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent('keydown', {
    key,
    bubbles: true,
    cancelable: true,
    ...modifiers,
  });
  return Boolean(editor.view.someProp('handleKeyDown', (handler) => handler(editor.view, event)));
}

function startWith(markdown: string, at = editor.state.doc.content.size - 1): void {
  loadMarkdown(editor, markdown);
  editor.commands.setTextSelection(at === -1 ? 1 : editor.state.doc.content.size - 1);
}

describe('typed links', () => {
  it.each([
    { typed: 'see [site](https://a.example/x)', out: 'see [site](https://a.example/x)\n' },
    { typed: '[mail](mailto:a@b)', out: '[mail](mailto:a@b)\n' },
    { typed: '[x](javascript:alert(1))', out: '\\[x\\](javascript:alert(1))\n' },
    { typed: '[x](not-a-url)', out: '\\[x\\](not-a-url)\n' },
  ])('$typed', ({ typed, out }) => {
    startWith('\n');
    type(typed);
    expect(getEditorMarkdown(editor)).toBe(out);
  });

  it('text typed after a link is not part of it', () => {
    startWith('\n');
    type('[site](https://a.example) after');
    expect(getEditorMarkdown(editor)).toBe('[site](https://a.example) after\n');
  });

  it.each([
    { key: 'ArrowRight', out: '[site](https://a.example)\n' },
    { key: ' ', out: '[site](https://a.example) \n' },
  ])('$key closes a typed link before its ")"', ({ key, out }) => {
    // As a closing pair leaves it: the ")" already after the cursor.
    loadMarkdown(editor, '\\[site\\](https://a.example)\n');
    editor.commands.setTextSelection(editor.state.doc.content.size - 2);
    expect(press(key)).toBe(true);
    expect(getEditorMarkdown(editor)).toBe(out);
  });
});

describe('Ctrl+Shift+K', () => {
  it('links the selection to about:blank, and removes the link at the cursor', () => {
    loadMarkdown(editor, 'a word here\n');
    editor.commands.setTextSelection({ from: 3, to: 7 });
    expect(press('K', { ctrlKey: true, shiftKey: true, keyCode: 75 })).toBe(true);
    expect(getEditorMarkdown(editor)).toBe('a [word](about:blank) here\n');
    editor.commands.setTextSelection(5);
    expect(press('K', { ctrlKey: true, shiftKey: true, keyCode: 75 })).toBe(true);
    expect(getEditorMarkdown(editor)).toBe('a word here\n');
  });
});
