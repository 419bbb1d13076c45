// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';

import { createMarkdownEditor, getEditorMarkdown } from './markdown';
import { moveListMedia } from './listMedia';

// Editors left alive keep DOM timers that fire after the test environment is gone.
const editors: Editor[] = [];
const made = (editor: Editor) => (editors.push(editor), editor);
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});

describe('media at the end of a list item', () => {
  it.each([
    [
      'alone after an empty paragraph, it becomes the item',
      {
        type: 'listItem',
        content: [
          { type: 'paragraph' },
          { type: 'image', attrs: { src: 'https://example.com/a.png' } },
        ],
      },
      '- ![](https://example.com/a.png)\n',
    ],
    [
      'after a nested list ending in an empty item, it goes into that item',
      {
        type: 'listItem',
        content: [
          { type: 'paragraph', content: [{ type: 'text', text: 'outer' }] },
          {
            type: 'bulletList',
            content: [
              {
                type: 'listItem',
                content: [{ type: 'paragraph', content: [{ type: 'text', text: 'inner' }] }],
              },
              { type: 'listItem', content: [{ type: 'paragraph' }] },
            ],
          },
          { type: 'image', attrs: { src: 'https://example.com/a.png' } },
        ],
      },
      '- outer\n  - inner\n  - ![](https://example.com/a.png)\n',
    ],
  ])('%s', (_label, item, markdown) => {
    const editor = made(createMarkdownEditor());
    editor.commands.setContent({ type: 'doc', content: [{ type: 'bulletList', content: [item] }] });
    const tr = moveListMedia(editor.state);
    expect(tr).not.toBeNull();
    editor.view.dispatch(tr!);
    expect(getEditorMarkdown(editor)).toBe(markdown);
    expect(moveListMedia(editor.state)).toBeNull();
  });

  it('leaves media after text, or after a nested item holding text', () => {
    const editor = made(
      createMarkdownEditor({
        content:
          '- text\n\n  ![](https://example.com/a.png)\n- outer\n  - inner\n\n  ![](https://example.com/b.png)\n',
      }),
    );
    expect(moveListMedia(editor.state)).toBeNull();
  });

  it('finds the move an edit makes once the note before it was searched whole', () => {
    const editor = made(createMarkdownEditor());
    editor.commands.setContent({
      type: 'doc',
      content: [
        { type: 'paragraph', content: [{ type: 'text', text: 'first' }] },
        {
          type: 'bulletList',
          content: [
            {
              type: 'listItem',
              content: [
                { type: 'paragraph', content: [{ type: 'text', text: 'x' }] },
                { type: 'image', attrs: { src: 'https://example.com/a.png' } },
              ],
            },
          ],
        },
      ],
    });
    expect(moveListMedia(editor.state)).toBeNull();
    // Emptying the item's paragraph: the edit's own block now holds a move.
    const edit = editor.state.tr.delete(10, 11);
    const state = editor.state.apply(edit);
    const tr = moveListMedia(state, [edit]);
    expect(tr).not.toBeNull();
    editor.view.updateState(state.apply(tr!));
    expect(getEditorMarkdown(editor)).toBe('first\n\n- ![](https://example.com/a.png)\n');
  });
});
