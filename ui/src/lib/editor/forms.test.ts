// @vitest-environment jsdom
// The program's Markdown forms, read and written byte for byte.
import { Mark } from '@tiptap/core';
import type { Editor, JSONContent } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { afterAll, describe, expect, it } from 'vitest';

import { createMarkdownEditor, getEditorMarkdown, loadMarkdown, markdownToDoc } from './index';

const editor = createMarkdownEditor();
const standalone = createMarkdownEditor({ standalone: true });
afterAll(() => {
  editor.destroy();
  standalone.destroy();
});

function roundTrip(target: Editor, markdown: string): string {
  loadMarkdown(target, markdown);
  return getEditorMarkdown(target);
}

function fromJson(content: JSONContent[]): string {
  editor.commands.setContent({ type: 'doc', content }, false);
  return getEditorMarkdown(editor);
}

const text = (value: string, marks?: JSONContent['marks']): JSONContent => ({
  type: 'text',
  text: value,
  ...(marks ? { marks } : {}),
});
const paragraph = (...content: JSONContent[]): JSONContent => ({ type: 'paragraph', content });

describe('the forms of the document model', () => {
  it.each([
    {
      name: 'a resized table keeps its width line',
      markdown:
        '<!--vellaris-table-cols:120,0-->\n| a | b |\n| --- | --- |\n| c | d |\n\nAfter the table\n',
    },
    { name: 'a table without widths', markdown: '| a | b |\n| --- | --- |\n| c | d |\n' },
    {
      name: 'a resized table after one without widths',
      markdown: '| a |\n| --- |\n| b |\n\n<!--vellaris-table-cols:90-->\n| c |\n| --- |\n| d |\n',
    },
    { name: 'underlined text', markdown: '~red~\n' },
    { name: 'red text', markdown: '~🔴red~\n' },
    { name: 'a green highlight', markdown: '==🟢go==\n' },
    { name: 'an image title', markdown: '![a|300](b.png "Chart")\n' },
    { name: 'an unknown callout name', markdown: '> [!NOTE]\n> Read this\n' },
    {
      name: 'a link with a title and escapes',
      markdown: '[a](https://x.y/\\(1\\) "say \\"hi\\"")\n',
    },
    { name: 'a tight task list', markdown: '- [ ] open\n- [x] done\n' },
    { name: 'an info-less fence', markdown: '```\ncode\n```\n' },
    { name: 'a body without a final line feed', markdown: '# Title' },
    {
      name: 'an image inside a link (a badge)',
      markdown: '[![build](https://x.y/b.svg)](https://x.y)\n',
    },
    { name: 'an image among text', markdown: 'text ![a](b.png) text\n' },
    {
      name: 'raw HTML and comments',
      markdown:
        '<details>\n<summary>More</summary>\n\n</details>\n\n<!-- kept -->\n\nSome <b>bold</b> words\n',
    },
    {
      name: 'a media stack',
      markdown:
        '<!-- vellaris:media-stack size="small" -->\n[[a.png|200]]\n![b](https://x.y/b.png)\n<!-- /vellaris:media-stack -->\n',
    },
    {
      name: 'a link embed whose JSON holds "-->"',
      markdown:
        '[Site](https://x.y/)\n<!--vellaris-link-preview:{"kind":"link","url":"https://x.y/","title":"Site","domain":"x.y","image":"","description":"a --\\u003e b"}-->\n',
    },
    {
      name: 'emphasis opening a quote line after a hard break',
      markdown: '> **Error:** one.\\\n> **Warning:** two\n',
    },
    {
      name: "emphasis opening a callout's text",
      markdown: '> [!CAUTION]\n> *Lint-staged* runs `git` and **then** stops\n',
    },
    { name: 'bold opening italic text', markdown: '***Deprecated**: use the new list.*\n' },
    {
      name: 'bold around two links',
      markdown: '**[one](https://x.y/1), [two](https://x.y/2) and more**\n',
    },
    // Delimiters written inside the backticks would turn the marks into literal text.
    {
      name: 'code under strike, alone and in a link',
      markdown: '~~`a`~~ and [~~`d`~~](#e)\n',
    },
    { name: 'a table cell of a no-break space', markdown: '| &nbsp; | a |\n| --- | --- |\n' },
  ])('$name reads back and writes the same', ({ markdown }) => {
    expect(roundTrip(editor, markdown)).toBe(markdown);
  });

  it.each([
    { markdown: '~red~', mark: { type: 'underline' } },
    { markdown: '~🔴red~', mark: { type: 'coloredText', attrs: { color: 'red' } } },
    { markdown: '==🟢go==', mark: { type: 'highlight', attrs: { color: 'green' } } },
  ])('$markdown reads as its mark', ({ markdown, mark }) => {
    loadMarkdown(editor, markdown);
    const node = editor.getJSON().content?.[0]?.content?.[0];
    expect(node?.text).toBe(markdown.replace(/[~=]|🔴|🟢/gu, ''));
    expect(node?.marks).toEqual([mark]);
  });

  it('reads a callout with text on its marker line and writes the marker on a line of its own', () => {
    expect(roundTrip(editor, '> [!warning] Careful')).toBe('> [!WARNING]\n> Careful');
    const callout = editor.getJSON().content?.[0];
    expect(callout?.type).toBe('callout');
    expect(callout?.attrs?.type).toBe('warning');
    expect(callout?.content?.[0]?.content?.[0]?.text).toBe('Careful');
    // A hard break after the marker, then bold: the bold stays in the callout.
    expect(roundTrip(editor, '> [!WARNING]  \n> **Never** trust input\n')).toBe(
      '> [!WARNING]\n> **Never** trust input\n',
    );
  });

  it('reads "$$x^2$$" and a latex fence as math blocks written between "$$" lines', () => {
    expect(roundTrip(editor, '$$x^2$$\n\n```latex\n\\frac{a}{b}\n```\n')).toBe(
      '$$\nx^2\n$$\n\n$$\n\\frac{a}{b}\n$$\n',
    );
    expect(editor.getJSON().content?.map((node) => node.type)).toEqual(['mathBlock', 'mathBlock']);
  });

  it('writes the forms of text the editor typed', () => {
    expect(fromJson([paragraph(text('a <div> b & &copy; c'))])).toBe(
      'a &lt;div&gt; b & &amp;copy; c\n',
    );
    expect(fromJson([paragraph(text('==not a highlight=='))])).toBe(
      '\\=\\=not a highlight\\=\\=\n',
    );
    expect(
      fromJson([
        {
          type: 'table',
          content: [
            {
              type: 'tableRow',
              content: [
                {
                  type: 'tableHeader',
                  attrs: { colwidth: [150] },
                  content: [paragraph(text('h'))],
                },
              ],
            },
            {
              type: 'tableRow',
              content: [
                {
                  type: 'tableCell',
                  content: [paragraph(text('one')), paragraph(text('two | three'))],
                },
              ],
            },
          ],
        },
      ]),
    ).toBe('<!--vellaris-table-cols:150-->\n| h |\n| --- |\n| one<br>two \\| three |\n');
    expect(
      fromJson([
        {
          type: 'heading',
          attrs: { level: 2 },
          content: [text('Foo'), { type: 'hardBreak' }, text('bar #')],
        },
      ]),
    ).toBe('## Foo bar \\#\n');
  });

  it('writes a YouTube embed as its frame and comment', () => {
    expect(
      fromJson([
        {
          type: 'linkEmbed',
          attrs: {
            kind: 'youtube',
            url: 'https://youtu.be/x',
            embedUrl: 'https://www.youtube.com/embed/x',
          },
        },
      ]),
    ).toBe(
      '<iframe src="https://www.youtube.com/embed/x" title="YouTube video"></iframe>\n<!--vellaris-link-preview:{"url":"https://youtu.be/x"}-->\n',
    );
  });

  it('keeps "[[…]]" unescaped in a standalone document, which has no wiki links', () => {
    expect(roundTrip(standalone, 'See [[Some note]] and $$x$$\n')).toBe(
      'See [[Some note]] and $$x$$\n',
    );
    expect(JSON.stringify(standalone.getJSON())).not.toContain('doc-link');
  });
});

describe('loading a note', () => {
  it('holds the tables as the editor repairs them and puts a text cursor at the end', () => {
    const note =
      '<!--vellaris-table-cols:120,0-->\n| a | b |\n| --- | --- |\n| c | d |\n\nLast text\n\n---\n';
    loadMarkdown(editor, note);
    const cells: PMNode[] = [];
    editor.state.doc.descendants((node) => {
      if (node.type.spec.tableRole?.includes('cell')) cells.push(node);
    });
    // Every cell of the resized column carries its width, as the table plugin wants it.
    expect(cells.map((cell) => cell.attrs.colwidth)).toEqual([[120], null, [120], null]);
    // Not a node selection of the closing rule: the text cursor ends the last text.
    const { selection } = editor.state;
    expect(selection).toBeInstanceOf(TextSelection);
    expect([selection.$head.parent.textContent, selection.$head.parentOffset]).toEqual([
      'Last text',
      9,
    ]);
    expect(getEditorMarkdown(editor)).toBe(note);
  });
});

describe('reading with an added extension', () => {
  it("reads through the browser's parser when a rule's selector is beyond the light tree", () => {
    const extended = createMarkdownEditor({
      extensions: [
        Mark.create({
          name: 'quotedEmphasis',
          parseHTML: () => [{ tag: 'blockquote > p > em' }],
          renderHTML: () => ['em', 0],
        }),
      ],
    });
    try {
      const markdown = '> *a* and **b**\n\n| x |\n| --- |\n| y |\n';
      expect(markdownToDoc(extended, markdown).toJSON()).toEqual(
        markdownToDoc(editor, markdown).toJSON(),
      );
    } finally {
      extended.destroy();
    }
  });
});

describe('bad input is kept as text', () => {
  it.each([
    { name: 'an unclosed "$$"', markdown: '$$\nx + y\n' },
    { name: 'broken HTML', markdown: '<div><span>open\n\n</p></div>\n' },
    {
      name: 'a malformed preview comment',
      markdown: '[a](https://x.y)\n<!--vellaris-link-preview:{not json-->\n',
    },
  ])('$name', ({ markdown }) => {
    const once = roundTrip(editor, markdown);
    expect(roundTrip(editor, once)).toBe(once);
    for (const word of markdown.match(/[A-Za-z]+/g) ?? []) expect(once).toContain(word);
  });

  it('survives NUL characters, deep nesting and a 100,000-character line', () => {
    const nul = roundTrip(editor, 'a\0b\n');
    expect(nul).toBe('a\uFFFDb\n');
    const deep = `${'> '.repeat(200)}deep\n`;
    expect(roundTrip(editor, deep)).toContain('deep');
    const deeper = `${'> '.repeat(1000)}deeper\n`;
    expect(roundTrip(editor, deeper)).toBe(deeper);
    const long = `${'word '.repeat(20_000).trim()}\n`;
    expect(roundTrip(editor, long)).toBe(long);
  });
});
