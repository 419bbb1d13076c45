// @vitest-environment jsdom
// Links and tags of the note editor wired to the host: link cards filled from
// the page's metadata, and tags that open the search.
import type { UnknownAction } from '@reduxjs/toolkit';
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { MemoryHost, installHost } from '@/host';
import { createMarkdownEditor, getEditorMarkdown } from '@/lib/editor';
import { PREFILL_WORKSPACE_SEARCH, SHOW_SEARCH_DRAWER } from '@/lib/store/commandActions';

import { noteLinkExtensions } from './noteLinks';

let editor: Editor | null = null;
afterEach(() => editor?.destroy());

function editorWith(host: MemoryHost, markdown: string, dispatch = vi.fn()) {
  installHost(host.window('main'));
  editor = createMarkdownEditor({
    content: markdown,
    extensions: noteLinkExtensions({ dispatch, wrapWithPairs: () => true }),
  });
  return editor;
}

const cardOf = (target: Editor) => {
  let attrs: Record<string, unknown> | null = null;
  target.state.doc.descendants((node) => {
    if (node.type.name === 'linkEmbed') attrs = { ...node.attrs };
  });
  return attrs;
};

describe('link cards', () => {
  it('fills the empty fields from the page and keeps the link text as title', async () => {
    const host = new MemoryHost().handle('fetch_url_metadata', () => ({
      title: 'The page',
      description: 'What it says',
      image: 'https://www.example.org/cover.png',
      url: 'https://www.example.org/post',
    }));
    const target = editorWith(host, '[My post](https://www.example.org/post)\n');
    expect(target.commands.embedLinkAt(2)).toBe(true);
    expect(cardOf(target)).toMatchObject({ kind: 'link', title: 'My post', domain: 'example.org' });
    await vi.waitFor(() => expect(cardOf(target)).toMatchObject({ description: 'What it says' }));
    expect(cardOf(target)).toMatchObject({
      title: 'My post',
      image: 'https://www.example.org/cover.png',
    });
    expect(host.callsOf('fetch_url_metadata').map((call) => call.args)).toEqual([
      { url: 'https://www.example.org/post' },
    ]);
  });

  it('keeps the card as made when the page cannot be fetched', async () => {
    const host = new MemoryHost().handle('fetch_url_metadata', () => {
      throw 'refusing to fetch a private address';
    });
    const target = editorWith(host, 'see [local](http://127.0.0.1:8080/p) here\n');
    const made = getEditorMarkdown(target);
    target.commands.embedLinkAt(6);
    const card = getEditorMarkdown(target);
    expect(card).not.toBe(made);
    await vi.waitFor(() => expect(host.callsOf('fetch_url_metadata')).toHaveLength(1));
    await Promise.resolve();
    expect(getEditorMarkdown(target)).toBe(card);
    expect(cardOf(target)).toMatchObject({ title: 'local', domain: '127.0.0.1', description: '' });
  });

  it('turns an image address into an image and an empty paragraph, without a fetch', () => {
    const host = new MemoryHost();
    const target = editorWith(host, '[shot](https://example.org/a/shot.png)\n');
    target.commands.embedLinkAt(2);
    expect(target.state.doc.child(0).type.name).toBe('image');
    expect(target.state.doc.child(0).attrs).toMatchObject({ alt: 'shot', title: 'shot' });
    expect(target.state.doc.child(1).type.name).toBe('paragraph');
    expect(host.callsOf('fetch_url_metadata')).toEqual([]);
  });
});

describe('tags', () => {
  it('are decorated outside code, and a click searches for the tag', () => {
    const dispatch = vi.fn<(action: UnknownAction) => unknown>();
    const target = editorWith(new MemoryHost(), 'a #plan/next and `#code`\n', dispatch);
    const tags = [...target.view.dom.querySelectorAll('.tag')];
    expect(
      tags.map((tag) => [tag.getAttribute('data-tag'), tag.getAttribute('spellcheck')]),
    ).toEqual([['plan/next', 'false']]);
    tags[0]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dispatch.mock.calls.map(([action]) => action)).toEqual([
      PREFILL_WORKSPACE_SEARCH({ searchTerm: '#plan/next', filters: null }),
      SHOW_SEARCH_DRAWER(),
    ]);
  });

  it('follow typing, code marks and code blocks', () => {
    const target = editorWith(new MemoryHost(), 'one #a\n\ntwo\n');
    const shown = () =>
      [...target.view.dom.querySelectorAll('.tag')].map((tag) => tag.getAttribute('data-tag'));
    target.commands.insertContentAt(target.state.doc.child(0).nodeSize + 4, {
      type: 'text',
      text: ' #b',
    });
    expect(shown()).toEqual(['a', 'b']);
    target.commands.insertContentAt(7, { type: 'text', text: 'c' });
    expect(shown()).toEqual(['ac', 'b']);
    target.chain().setTextSelection({ from: 5, to: 8 }).setMark('code').run();
    expect(shown()).toEqual(['b']);
    const second = target.state.doc.child(0).nodeSize;
    target.commands.command(({ tr }) => {
      tr.setBlockType(second + 1, second + 1, target.schema.nodes.codeBlock!);
      return true;
    });
    expect(shown()).toEqual([]);
  });

  it('insertTag writes the tag and a blank', () => {
    const target = editorWith(new MemoryHost(), 'x\n');
    target.commands.setTextSelection(2);
    target.commands.insertTag('work');
    expect(getEditorMarkdown(target)).toBe('x#work \n');
  });
});
