// @vitest-environment jsdom
import { TextSelection } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { createMarkdownEditor, getEditorMarkdown, loadMarkdown } from './index';
import { TaskEditing } from './taskEditing';

const editor = createMarkdownEditor({ extensions: [TaskEditing] });
afterAll(() => editor.destroy());

/** Puts the cursor at the start of the text block holding `text`. */
function cursorAt(text: string, offset = 0): number {
  let at = -1;
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isTextblock && node.textContent.startsWith(text)) at = pos + 1 + offset;
    return at < 0;
  });
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)));
  return at;
}

describe('bullets that begin with a task marker', () => {
  it.each([
    {
      name: 'the only item makes the list a task list',
      markdown: '- done\n',
      typed: '[x] ',
      at: 'done',
      out: '- [x] done\n',
    },
    {
      name: 'an item among others becomes a task list of its own',
      markdown: '- a\n- b\n- c\n',
      typed: '[ ] ',
      at: 'b',
      out: '- a\n\n* [ ] b\n\n- c\n',
    },
    {
      name: 'an upper-case X is checked too',
      markdown: '- z\n',
      typed: '[X] ',
      at: 'z',
      out: '- [x] z\n',
    },
  ])('$name', ({ markdown, typed, at, out }) => {
    loadMarkdown(editor, markdown);
    cursorAt(at);
    // Each character as typed, through the input rules.
    for (const char of typed) {
      const { from, to } = editor.state.selection;
      const handled = editor.view.someProp('handleTextInput', (handler) =>
        handler(editor.view, from, to, char, () => editor.state.tr.insertText(char, from, to)),
      );
      if (!handled) editor.view.dispatch(editor.state.tr.insertText(char, from, to));
    }
    expect(getEditorMarkdown(editor)).toBe(out);
    expect(editor.state.selection.$from.parent.textContent).toBe(at);
    expect(editor.state.selection.$from.parentOffset).toBe(at.length);
  });

  it('leaves "[x]" that is not followed by a blank as text', () => {
    loadMarkdown(editor, '- [x]done\n');
    expect(getEditorMarkdown(editor)).toBe('- \\[x\\]done\n');
  });
});

describe('sorting tasks', () => {
  const markdown = [
    '- [x] done',
    '- [ ] open',
    '  - [x] sub done',
    '  - [ ] sub open',
    '- [ ] later',
    '',
    'between',
    '',
    '- [x] other done',
    '- [ ] other open',
    '',
  ].join('\n');

  it('sorts the list around the cursor and its nested lists', () => {
    loadMarkdown(editor, markdown);
    cursorAt('open');
    expect(editor.commands.sortTasksInCurrentList()).toBe(true);
    expect(getEditorMarkdown(editor)).toBe(
      [
        '- [ ] open',
        '  - [ ] sub open',
        '  - [x] sub done',
        '- [ ] later',
        '- [x] done',
        '',
        'between',
        '',
        '- [x] other done',
        '- [ ] other open',
        '',
      ].join('\n'),
    );
  });

  it('sorts every task list of the note', () => {
    loadMarkdown(editor, markdown);
    expect(editor.commands.sortAllTasksInNote()).toBe(true);
    expect(getEditorMarkdown(editor)).toMatch(
      /between\n\n- \[ \] other open\n- \[x\] other done\n$/,
    );
  });

  it('does nothing outside a task list', () => {
    loadMarkdown(editor, 'text\n');
    cursorAt('text');
    expect(editor.commands.sortTasksInCurrentList()).toBe(false);
  });
});

describe('task keys', () => {
  const press = (key: string, modifiers: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', {
      key,
      bubbles: true,
      cancelable: true,
      ...modifiers,
    });
    editor.view.someProp('handleKeyDown', (handler) => handler(editor.view, event));
  };

  it('Enter at the start of a task inserts an open task above and keeps the cursor', () => {
    loadMarkdown(editor, '- [x] done\n');
    cursorAt('done');
    press('Enter');
    expect(getEditorMarkdown(editor)).toBe('- [ ] \n- [x] done\n');
    expect(editor.state.selection.$from.parent.textContent).toBe('done');
    expect(editor.state.selection.$from.parentOffset).toBe(0);
  });

  it('Ctrl+Enter checks and unchecks the task under the cursor', () => {
    loadMarkdown(editor, '- [ ] a\n');
    cursorAt('a', 1);
    press('Enter', { ctrlKey: true });
    expect(getEditorMarkdown(editor)).toBe('- [x] a\n');
    press('Enter', { ctrlKey: true });
    expect(getEditorMarkdown(editor)).toBe('- [ ] a\n');
  });
});

describe('collapsing items', () => {
  it('Alt+Ctrl+[ collapses the item under the cursor and Alt+Ctrl+] expands it, the text kept', () => {
    loadMarkdown(editor, '- [ ] parent\n  - [ ] child\n');
    cursorAt('parent', 2);
    const press = (key: string) =>
      editor.view.someProp('handleKeyDown', (handler) =>
        handler(
          editor.view,
          new KeyboardEvent('keydown', { key, ctrlKey: true, altKey: true, bubbles: true }),
        ),
      );
    press('[');
    expect(editor.view.dom.querySelectorAll('li[data-collapsed]')).toHaveLength(1);
    expect(getEditorMarkdown(editor)).toBe('- [ ] parent\n  - [ ] child\n');
    press(']');
    expect(editor.view.dom.querySelectorAll('li[data-collapsed]')).toHaveLength(0);
  });
});

describe('collapsed items kept per note', () => {
  const stored = new Map<string, string[]>();
  const kept = createMarkdownEditor({
    extensions: [
      TaskEditing.configure({
        collapsedOf: (noteId) => stored.get(noteId) ?? [],
        onCollapsedChange: (noteId, keys) => stored.set(noteId, keys),
      }),
    ],
  });
  afterAll(() => kept.destroy());
  const open = (noteId: string, markdown: string) => {
    (kept.storage as unknown as Record<string, { noteId?: string }>).taskItem!.noteId = noteId;
    (kept.storage as unknown as Record<string, { noteId?: string }>).listItem!.noteId = noteId;
    loadMarkdown(kept, markdown);
  };
  const collapsedTexts = () =>
    [...kept.view.dom.querySelectorAll('li[data-collapsed]')].map(
      (item) => item.querySelector('p')?.textContent,
    );
  const toggle = (text: string, key: '[' | ']') => {
    let at = -1;
    kept.state.doc.descendants((node, pos) => {
      if (at < 0 && node.isTextblock && node.textContent === text) at = pos + 1;
      return at < 0;
    });
    kept.view.dispatch(kept.state.tr.setSelection(TextSelection.create(kept.state.doc, at)));
    kept.view.someProp('handleKeyDown', (handler) =>
      handler(
        kept.view,
        new KeyboardEvent('keydown', { key, ctrlKey: true, altKey: true, bubbles: true }),
      ),
    );
  };
  const TEXT = '- [ ] parent\n  - [ ] child\n- [ ] other\n  - [ ] more\n\n* item\n  - sub\n';

  it('come back when the note is opened again, in its own note only', () => {
    open('a.md', TEXT);
    toggle('parent', '[');
    toggle('item', '[');
    expect(stored.get('a.md')).toEqual([
      expect.stringMatching(/^task-parent-\d+$/),
      expect.stringMatching(/^item-item-\d+$/),
    ]);
    open('b.md', TEXT);
    expect(collapsedTexts()).toEqual([]);
    open('a.md', TEXT);
    expect(collapsedTexts()).toEqual(['parent', 'item']);
    expect(getEditorMarkdown(kept)).toBe(TEXT);
  });

  it('follow their items when the text above them changes, and expanding forgets them', () => {
    open('c.md', TEXT);
    toggle('other', '[');
    const before = stored.get('c.md');
    kept.view.dispatch(kept.state.tr.insert(0, kept.schema.nodes.paragraph!.create()));
    kept.view.dispatch(kept.state.tr.insertText('intro', 1));
    const edited = getEditorMarkdown(kept);
    expect(stored.get('c.md')).toEqual([expect.stringMatching(/^task-other-\d+$/)]);
    expect(stored.get('c.md')).not.toEqual(before);
    open('c.md', edited);
    expect(collapsedTexts()).toEqual(['other']);
    toggle('other', ']');
    expect(stored.get('c.md')).toEqual([]);
    open('c.md', edited);
    expect(collapsedTexts()).toEqual([]);
  });

  it('stay collapsed in a text that moved them, not elsewhere', () => {
    open('d.md', TEXT);
    toggle('parent', '[');
    open('d.md', `intro\n\n${TEXT}`);
    expect(collapsedTexts()).toEqual([]);
  });
});

describe('Enter on a list picture', () => {
  it.each([
    { list: 'bulletList', item: 'listItem', out: '- x\n\n  ![](https://example.org/a.png)\n- \n' },
    {
      list: 'taskList',
      item: 'taskItem',
      out: '- [x] x\n\n  ![](https://example.org/a.png)\n- [ ] \n',
    },
  ])('adds an empty item after the $item', ({ list, item, out }) => {
    editor.commands.setContent({
      type: 'doc',
      content: [
        {
          type: list,
          content: [
            {
              type: item,
              attrs: item === 'taskItem' ? { checked: true } : {},
              content: [
                { type: 'paragraph', content: [{ type: 'text', text: 'x' }] },
                { type: 'image', attrs: { src: 'https://example.org/a.png' } },
              ],
            },
          ],
        },
      ],
    });
    editor.commands.setNodeSelection(5);
    expect((editor.state.selection as { node?: { type: { name: string } } }).node?.type.name).toBe(
      'image',
    );
    editor.view.someProp('handleKeyDown', (handler) =>
      handler(editor.view, new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })),
    );
    expect(getEditorMarkdown(editor)).toBe(out);
    expect(editor.state.selection.$from.parent.type.name).toBe('paragraph');
    expect(editor.state.selection.$from.node(-1).type.name).toBe(item);
  });
});
