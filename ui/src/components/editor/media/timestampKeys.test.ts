// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { createMarkdownEditor, defaultAttachments, getEditorMarkdown } from '@/lib/editor';

import { MediaEditor } from './MediaEditor';

const LINK = '[1:05](vel-video://ts?file=clip.webm&t=65)';
const TEXT = `see ${LINK} here\n`;
/** Where the link's text starts and ends inside the first paragraph. */
const START = 5;
const END = START + '1:05'.length;

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

function open(content: string): Editor {
  editor = createMarkdownEditor({
    content,
    extensions: [MediaEditor],
    element: document.createElement('div'),
  });
  return editor;
}

/** A key pressed in the editor, as the view receives it. */
function press(shown: Editor, key: string): void {
  shown.view.dom.dispatchEvent(
    new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }),
  );
}

describe('timestamp links', () => {
  it('are decorated, and older addresses too', () => {
    const shown = open(
      `${TEXT}\n[0:03](vellaris-video:?file=a&t=3) and [plain](https://example.com)\n`,
    );
    const decorated = Array.from(shown.view.dom.querySelectorAll('.media-timestamp'));
    expect(decorated.map((each) => each.textContent)).toEqual(['1:05', '0:03']);
  });

  it('stay on their links as text is typed before them and links are added or removed', () => {
    const shown = open(`${TEXT}\nplain\n`);
    const decorated = () =>
      Array.from(shown.view.dom.querySelectorAll('.media-timestamp')).map(
        (each) => each.textContent,
      );
    shown.commands.insertContentAt(1, 'ab ');
    expect(decorated()).toEqual(['1:05']);
    // The second paragraph gains a link, then the first loses its own.
    const second = shown.state.doc.child(0).nodeSize + 1;
    shown.commands.insertContentAt(second, '[0:07](vel-video://ts?file=clip.webm&t=7) ');
    expect(decorated()).toEqual(['1:05', '0:07']);
    shown.view.dispatch(
      shown.state.tr.removeMark(1, shown.state.doc.child(0).nodeSize - 1, shown.schema.marks.link),
    );
    expect(decorated()).toEqual(['0:07']);
  });

  it.each([
    ['Backspace just after it', END, 'Backspace'],
    ['Backspace inside it', START + 2, 'Backspace'],
    ['Delete just before it', START, 'Delete'],
  ])('%s removes the whole link', (_label, at, key) => {
    const shown = open(TEXT);
    shown.commands.setTextSelection(at);
    press(shown, key);
    expect(getEditorMarkdown(shown)).toBe('see  here\n');
  });

  it('leaves keys away from the link to the editor', () => {
    const shown = open(TEXT);
    for (const [at, key] of [
      [START - 1, 'Backspace'],
      [END + 1, 'Backspace'],
      [END, 'Delete'],
      [END, 'ArrowRight'],
      [START, 'ArrowLeft'],
    ] as const) {
      shown.commands.setTextSelection(at);
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      shown.view.dom.dispatchEvent(event);
      expect(event.defaultPrevented, `${key} at ${at}`).toBe(false);
    }
    expect(getEditorMarkdown(shown)).toBe(TEXT);
  });

  it.each([
    ['ArrowRight', START, END],
    ['ArrowRight', START + 1, END],
    ['ArrowLeft', END, START],
    ['ArrowLeft', START + 3, START],
  ])('%s from %i lands at %i', (key, from, to) => {
    const shown = open(TEXT);
    shown.commands.setTextSelection(from);
    press(shown, key);
    expect(shown.state.selection.from).toBe(to);
  });
});

describe('seeking from timestamp links', () => {
  // jsdom lays nothing out, so it has nothing to scroll.
  Element.prototype.scrollIntoView ??= () => undefined;
  const videoOf = (shown: Editor) => shown.view.dom.querySelector('video')!;

  it('a click seeks the video whose file name matches, decoded and in any case, and selects it', () => {
    const shown = open('[0:30](vel-video://ts?file=%20My%20Clip.WEBM&t=30)\n\n![[my clip.webm]]\n');
    const link = shown.view.dom.querySelector('a')!;
    const pos = shown.view.posAtDOM(link, 0);
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    Object.defineProperty(click, 'target', { value: link });
    const handled = shown.view.someProp('handleClick', (handle) => handle(shown.view, pos, click));
    expect(handled).toBe(true);
    expect(videoOf(shown).currentTime).toBe(30);
    console.log(
      JSON.stringify(shown.state.selection.toJSON()),
      JSON.stringify(shown.state.doc.toJSON()).slice(0, 400),
    );
    expect(shown.state.selection.from).toBe(shown.state.doc.child(0).nodeSize);
  });

  it('a seek waits for a video that has no player yet', () => {
    const shown = open('text\n');
    shown.commands.seekVideo('later.webm', 12);
    shown.commands.setVideo({ src: defaultAttachments.srcFor('later.webm'), title: 'later.webm' });
    expect(videoOf(shown).currentTime).toBe(12);
  });
});

describe('markers from a focused video', () => {
  it.each([
    [
      'join the list after the video when its first timestamp names the same video',
      '![[clip.webm]]\n\n- [0:05](vel-video://ts?file=clip.webm&t=5) intro\n',
      '![[clip.webm]]\n\n- [0:05](vel-video://ts?file=clip.webm&t=5) intro\n- [1:05](vel-video://ts?file=clip.webm&t=65)\n',
    ],
    [
      'start a list of their own when that list is about another video',
      '![[clip.webm]]\n\n- [0:05](vel-video://ts?file=other.webm&t=5)\n',
      '![[clip.webm]]\n\n- [1:05](vel-video://ts?file=clip.webm&t=65)\n\n\n* [0:05](vel-video://ts?file=other.webm&t=5)\n',
    ],
  ])('%s', (_label, before, after) => {
    const shown = open(before);
    const video = shown.view.dom.querySelector('video')!;
    video.currentTime = 65.4;
    const key = new KeyboardEvent('keydown', { key: 'm', bubbles: true, cancelable: true });
    video.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(true);
    expect(getEditorMarkdown(shown)).toBe(after);
  });
});
