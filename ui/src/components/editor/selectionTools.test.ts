// @vitest-environment jsdom
import { TextSelection } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { createMarkdownEditor, getEditorMarkdown, loadMarkdown } from '@/lib/editor';
import { dismissNotices, shownNotices } from '@/lib/notices';

import {
  MOVING,
  SOURCE_CHANGED,
  holdSelection,
  moveToNote,
  replaceWithLink,
  suggestedName,
} from './selectionTools';

const editor = createMarkdownEditor();
afterAll(() => editor.destroy());

function selectWord(word: string) {
  let at = -1;
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(word)) at = pos + node.text!.indexOf(word);
    return at < 0;
  });
  editor.view.dispatch(
    editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at, at + word.length)),
  );
}

describe('the selection moved to another note', () => {
  it('is replaced by a link and a blank while the document is unchanged', () => {
    loadMarkdown(editor, 'keep **this** part\n');
    selectWord('this');
    const held = holdSelection(editor)!;
    expect(held.markdown).toBe('**this**');
    expect(replaceWithLink(editor, held, 'Notes/This.md')).toBe(true);
    expect(getEditorMarkdown(editor)).toBe('keep [[Notes/This]]  part\n');
  });

  it('stays when the document changed meanwhile, with the notice', () => {
    dismissNotices();
    loadMarkdown(editor, 'keep this part\n');
    selectWord('this');
    const held = holdSelection(editor)!;
    editor.commands.insertContentAt(1, 'x');
    expect(replaceWithLink(editor, held, 'This.md')).toBe(false);
    expect(getEditorMarkdown(editor)).toBe('xkeep this part\n');
    expect(shownNotices().map((shown) => shown.title)).toContain(SOURCE_CHANGED);
  });

  it('keeps its text when the append fails, and the notice of the move runs only while it runs', async () => {
    dismissNotices();
    loadMarkdown(editor, 'keep this part\n');
    selectWord('this');
    // No workspace is open, so the append cannot start.
    await moveToNote(editor, holdSelection(editor)!, 'Other.md');
    expect(getEditorMarkdown(editor)).toBe('keep this part\n');
    const titles = shownNotices().map((shown) => shown.title);
    expect(titles).not.toContain(MOVING);
    expect(titles).toHaveLength(1);
  });

  it('is not held when empty or blank', () => {
    loadMarkdown(editor, 'a b\n');
    editor.view.dispatch(
      editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 2, 3)),
    );
    expect(holdSelection(editor)).toBeNull();
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, 2)));
    expect(holdSelection(editor)).toBeNull();
  });

  it.each([
    ['Idea title', 'Idea title'],
    ['  padded  ', 'padded'],
    ['two\nlines', undefined],
    ['x'.repeat(50), 'x'.repeat(50)],
    ['x'.repeat(51), undefined],
    ['a/b', undefined],
  ])('suggests %j as the name %j', (text, name) => {
    expect(suggestedName(text)).toBe(name);
  });
});
