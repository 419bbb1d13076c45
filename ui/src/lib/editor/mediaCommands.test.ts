// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { defaultAttachments } from './extensions';
import { createMarkdownEditor, getEditorMarkdown } from './markdown';
import { MediaCommands } from './mediaCommands';

// Editors left alive keep DOM timers that fire after the test environment is gone.
const editors: Editor[] = [];
afterEach(() => {
  for (const editor of editors.splice(0)) editor.destroy();
});
const editorWith = (content: string) => {
  const editor = createMarkdownEditor({ content, extensions: [MediaCommands] });
  editors.push(editor);
  return editor;
};

const src = (name: string) => defaultAttachments.srcFor(name);
const stack = (lines: string[], size = '') =>
  `<!-- vellaris:media-stack${size ? ` size="${size}"` : ''} -->\n${lines.join('\n')}\n<!-- /vellaris:media-stack -->`;

/** The position of the first node of `name`. */
function posOf(editor: ReturnType<typeof editorWith>, name: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found < 0 && node.type.name === name) found = pos;
    return found < 0;
  });
  return found;
}

describe('media commands', () => {
  it('inserts a figure with an empty paragraph after it, or into an empty list item', () => {
    const editor = editorWith('text\n');
    editor.commands.setTextSelection(5);
    editor.commands.setFigure({
      src: src('a.png'),
      alt: 'a.png',
      title: 'a.png',
      caption: 'a.png',
    });
    expect(getEditorMarkdown(editor)).toBe('text\n\n![[a.png]]\n');
    expect(editor.state.doc.lastChild?.type.name).toBe('paragraph');

    const list = editorWith('- one\n- \n');
    list.commands.setTextSelection(posOf(list, 'listItem') + 9);
    list.commands.setVideo({ src: src('clip.webm'), title: 'clip.webm' });
    expect(getEditorMarkdown(list)).toBe('- one\n- ![[clip.webm]]\n');
  });

  it('makes a stack of the selected media, unstacks it and moves media into it', () => {
    const editor = editorWith('![[a.png]]\n\nbetween\n\n![[b.webm|300]]\n\nafter\n');
    editor.commands.setTextSelection({ from: 0, to: editor.state.doc.content.size });
    expect(editor.commands.createMediaStackFromMedia()).toBe(true);
    expect(getEditorMarkdown(editor)).toBe(
      `${stack(['[[a.png]]', '[[b.webm|300]]'])}\n\nbetween\n\nafter\n`,
    );

    editor.commands.unstackMediaStack(posOf(editor, 'mediaStack'));
    expect(getEditorMarkdown(editor)).toBe('![[a.png]]\n\n![[b.webm|300]]\n\nbetween\n\nafter\n');

    editor.commands.createMediaStackFromMedia(posOf(editor, 'image'));
    editor.commands.moveMediaToStack(posOf(editor, 'video'), posOf(editor, 'mediaStack'), 0);
    expect(getEditorMarkdown(editor)).toBe(
      `${stack(['[[b.webm|300]]', '[[a.png]]'])}\n\nbetween\n\nafter\n`,
    );
    editor.commands.removeMediaStackItem(posOf(editor, 'mediaStack'), 1);
    expect(getEditorMarkdown(editor)).toBe(`${stack(['[[b.webm|300]]'])}\n\nbetween\n\nafter\n`);
    expect(editor.commands.removeMediaStackItem(posOf(editor, 'mediaStack'), 5)).toBe(false);
    editor.commands.removeMediaStack(posOf(editor, 'mediaStack'));
    expect(getEditorMarkdown(editor)).toBe('between\n\nafter\n');
  });

  it('refuses a stack command at a position that holds no stack', () => {
    const editor = editorWith('plain\n');
    expect(editor.commands.removeMediaStack(0)).toBe(false);
    expect(editor.commands.unstackMediaStack(0)).toBe(false);
    expect(editor.commands.createMediaStackFromMedia(0)).toBe(false);
    expect(getEditorMarkdown(editor)).toBe('plain\n');
  });

  it('inserts a link card followed by a paragraph holding a blank', () => {
    const editor = editorWith('');
    editor.commands.setLinkEmbed({ url: 'https://example.com/page', title: 'Example' });
    const doc = editor.state.doc;
    expect(doc.child(0).type.name).toBe('linkEmbed');
    expect(doc.child(1).textContent).toBe(' ');
    expect(getEditorMarkdown(editor)).toContain(
      '[Example](https://example.com/page)\n<!--vellaris-link-preview:',
    );
  });
});
