// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import type { Transaction } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { editedTopBlocks } from './blockEdits';
import { HeadingOutline } from './headings';
import { createMarkdownEditor, loadMarkdown } from './index';

const element = document.createElement('div');
document.body.append(element);
const editor = createMarkdownEditor({ element, extensions: [HeadingOutline] });
afterAll(() => editor.destroy());

/** The position `offset` characters into the first text block starting with `text`. */
function at(text: string, offset = 0): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found < 0 && node.isTextblock && node.textContent.startsWith(text))
      found = pos + 1 + offset;
    return found < 0;
  });
  return found;
}

const NOTE = '# One\n\nalpha\n\n- beta\n- gamma\n\n> quoted\n\n# Two\n\ndelta\n';

describe('the top-level blocks a transaction edited', () => {
  it.each<{ name: string; change: (editor: Editor) => Transaction; edited: number[] | null }>([
    {
      name: 'typing in a paragraph',
      change: (e) => e.state.tr.insertText('x', at('alpha', 2)),
      edited: [1],
    },
    {
      name: 'typing in a nested list item',
      change: (e) => e.state.tr.insertText('x', at('gamma')),
      edited: [2],
    },
    {
      name: 'a deletion inside one block',
      change: (e) => e.state.tr.delete(at('delta', 1), at('delta', 3)),
      edited: [5],
    },
    {
      name: 'edits in two blocks',
      change: (e) => e.state.tr.insertText('x', at('delta')).insertText('y', at('alpha')),
      edited: [1, 5],
    },
    {
      name: 'a mark inside a block',
      change: (e) => e.state.tr.addMark(at('alpha'), at('alpha', 3), e.schema.marks.bold!.create()),
      edited: [1],
    },
    {
      name: 'a mark across blocks, one step in each',
      change: (e) => e.state.tr.addMark(at('alpha'), at('delta', 2), e.schema.marks.bold!.create()),
      edited: [1, 2, 3, 4, 5],
    },
    { name: 'a block split', change: (e) => e.state.tr.split(at('alpha', 2)), edited: null },
    { name: 'two blocks joined', change: (e) => e.state.tr.join(at('delta') - 1), edited: null },
    {
      name: 'a block inserted',
      change: (e) => e.state.tr.insert(0, e.schema.nodes.paragraph!.create()),
      edited: null,
    },
    {
      name: 'an attribute set',
      change: (e) => e.state.tr.setNodeAttribute(at('Two') - 1, 'level', 2),
      edited: null,
    },
  ])('$name', ({ change, edited }) => {
    loadMarkdown(editor, NOTE);
    expect(editedTopBlocks(change(editor))).toEqual(edited);
  });
});

describe('headings while typing', () => {
  const hidden = () =>
    [...element.querySelectorAll('.is-collapsed-content')].map((each) => each.textContent);
  const type = (text: string, pos: number) => {
    editor.view.dispatch(
      editor.state.tr.setSelection(TextSelection.create(editor.state.doc, pos)).insertText(text),
    );
  };

  it('keeps a collapsed section hidden and its chevrons while its blocks and headings change', () => {
    loadMarkdown(editor, NOTE);
    editor.commands.toggleCollapse(at('One') - 1);
    expect(hidden()).toEqual(['alpha', 'betagamma', 'quoted']);
    type('!', at('alpha', 5));
    type('?', at('One', 3));
    type('-', at('quoted'));
    expect(hidden()).toEqual(['alpha!', 'betagamma', '-quoted']);
    expect(element.querySelectorAll('.heading-chevron')).toHaveLength(2);
    // A new block in the section is hidden too; a new heading ends it.
    editor.view.dispatch(editor.state.tr.split(at('alpha', 2)));
    expect(hidden()).toEqual(['al', 'pha!', 'betagamma', '-quoted']);
    editor.view.dispatch(
      editor.state.tr.setNodeMarkup(at('pha!') - 1, editor.schema.nodes.heading, { level: 1 }),
    );
    expect(hidden()).toEqual(['al']);
  });

  it('gives each heading of a loaded note its own id, nested ones too, and keeps them while typing', () => {
    loadMarkdown(editor, '# Same\n\n# Same\n\n> # Same\n\ntext\n');
    const ids = () => {
      const found: string[] = [];
      editor.state.doc.descendants((node) => {
        if (node.type.name === 'heading') found.push(String(node.attrs['data-outline-id']));
      });
      return found;
    };
    const loaded = ids();
    expect(new Set(loaded).size).toBe(3);
    expect(loaded.every((id) => id.startsWith('same-'))).toBe(true);
    type('x', at('text'));
    type('y', at('Same', 4));
    expect(ids()).toEqual(loaded);
  });
});
