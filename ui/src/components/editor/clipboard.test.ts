// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { createMarkdownEditor, getEditorMarkdown } from '@/lib/editor';

import { ClipboardEditor, fencedCode, splitFrontmatterPaste } from './clipboard';

const editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

/** Pastes plain text where the selection is, as the view hands a paste event to its props. */
function paste(editor: Editor, text: string): void {
  const event = {
    clipboardData: { getData: (type: string) => (type === 'text/plain' ? text : '') },
  } as unknown as ClipboardEvent;
  const handled = editor.view.someProp('handlePaste', (handle) =>
    handle(editor.view, event, editor.state.doc.slice(0, 0)),
  );
  expect(handled).toBe(true);
}

describe('the clipboard', () => {
  it.each([
    {
      text: '---\ntitle: Pasted\ntags: [a]\n---\nbody',
      split: { data: { title: 'Pasted', tags: ['a'] }, rest: 'body' },
    },
    { text: '---\ntitle: [unclosed\n---\nbody', split: null },
    { text: '---\n---\nbody', split: null },
    { text: '---\n- a list\n---\nbody', split: null },
    { text: 'no block\n---\nx: 1\n---\n', split: null },
  ])(
    'splits off a frontmatter block only when it is a non-empty mapping: $text',
    ({ text, split }) => {
      expect(splitFrontmatterPaste(text)).toEqual(split);
    },
  );

  it.each([
    { text: '```js\nlet a = 1;\n```', code: 'let a = 1;' },
    { text: '```\nplain\n```\n', code: 'plain' },
    { text: 'before\n```\ncode\n```', code: null },
  ])('finds the code of a whole fenced block: $text', ({ text, code }) => {
    expect(fencedCode(text)).toBe(code);
  });

  it('pastes a frontmatter block into the frontmatter and the rest as Markdown', () => {
    const pasted: Record<string, unknown>[] = [];
    const editor = createMarkdownEditor({
      content: 'start\n',
      extensions: [ClipboardEditor.configure({ onFrontmatterPaste: (data) => pasted.push(data) })],
    });
    editors.push(editor);
    editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    paste(editor, '---\nstatus: done\n---\n# Pasted **bold**\n');
    expect(pasted).toEqual([{ status: 'done' }]);
    expect(getEditorMarkdown(editor)).toBe('start\n\n# Pasted **bold**\n');
  });

  it('pastes broken YAML as text, and a fenced block into code as its code', () => {
    const pasted: unknown[] = [];
    const editor = createMarkdownEditor({
      content: '```js\nx\n```\n',
      extensions: [ClipboardEditor.configure({ onFrontmatterPaste: (data) => pasted.push(data) })],
    });
    editors.push(editor);
    editor.commands.setTextSelection(2);
    paste(editor, '```js\ny = 2\n```');
    expect(getEditorMarkdown(editor)).toBe('```js\nxy = 2\n```\n');
    editor.commands.setContent('<p>a</p>');
    editor.commands.setTextSelection(2);
    paste(editor, '---\nkey: [broken\n---\n');
    expect(pasted).toEqual([]);
    expect(editor.getText()).toContain('key: [broken');
  });
});
