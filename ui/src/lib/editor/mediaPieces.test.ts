// @vitest-environment jsdom
// Code languages, tables as copied, and the diagram view's zoom.
import type { Node as PMNode } from '@tiptap/pm/model';
import { afterAll, describe, expect, it } from 'vitest';

import { highlightLanguage } from './codeLanguages';
import { ZOOM_MAX, ZOOM_MIN, fitScale, stepZoom } from './diagramZoom';
import { createMarkdownEditor, markdownToDoc } from './index';
import { cellsToHtml, cellsToMarkdown, copiedCells } from './tableCopy';
import type { TablePart } from './tableCopy';

const editor = createMarkdownEditor();
afterAll(() => editor.destroy());

describe('highlightLanguage', () => {
  const known = new Set(['css', 'scss', 'javascript', 'typescript', 'python', 'bash', 'yaml']);
  known.add('docker').add('make').add('cpp').add('csharp').add('objc').add('go').add('ruby');
  const isKnown = (language: string) => known.has(language);
  it.each([
    ['yml', 'yaml'],
    ['YML', 'yaml'],
    [' Py ', 'python'],
    ['styles', 'css'],
    ['scss', 'scss'],
    ['zsh', 'bash'],
    ['shell', 'bash'],
    ['c++', 'cpp'],
    ['C#', 'csharp'],
    ['objective-c', 'objc'],
    ['golang', 'go'],
    ['Dockerfile', 'docker'],
    ['makefile', 'make'],
    ['mermaid', 'plaintext'],
    ['txt', 'plaintext'],
    ['', 'plaintext'],
    ['klingon', 'plaintext'],
    // An alias whose target the highlighter lacks is plain too.
    ['vbnet', 'plaintext'],
  ])('%j is highlighted as %j', (name, language) => {
    expect(highlightLanguage(name, isKnown)).toBe(language);
  });
});

function firstTable(markdown: string): PMNode {
  let table: PMNode | undefined;
  markdownToDoc(editor, markdown).descendants((node) => {
    if (node.type.name === 'table') table ??= node;
    return !table;
  });
  if (!table) throw new Error('no table');
  return table;
}

describe('copying a table', () => {
  const table = firstTable(
    [
      '| Name | Link |',
      '| --- | --- |',
      '| a & b | [[Project <Plan>]] |',
      '| x | 1 > 0 |',
      '',
    ].join('\n'),
  );
  it.each<[string, TablePart, string, string]>([
    [
      'the whole table',
      { kind: 'table' },
      '<table border="1"><tr><th>Name</th><th>Link</th></tr>' +
        '<tr><td>a &amp; b</td><td>[[Project &lt;Plan&gt;]]</td></tr>' +
        '<tr><td>x</td><td>1 &gt; 0</td></tr></table>',
      '| Name | Link |\n| --- | --- |\n| a & b | [[Project <Plan>]] |\n| x | 1 > 0 |',
    ],
    [
      'a row',
      { kind: 'row', index: 1 },
      '<table border="1"><tr><td>a &amp; b</td><td>[[Project &lt;Plan&gt;]]</td></tr></table>',
      '| a & b | [[Project <Plan>]] |\n| --- | --- |',
    ],
    [
      'a column',
      { kind: 'column', index: 1 },
      '<table border="1"><tr><th>Link</th></tr><tr><td>[[Project &lt;Plan&gt;]]</td></tr>' +
        '<tr><td>1 &gt; 0</td></tr></table>',
      '| Link |\n| --- |\n| [[Project <Plan>]] |\n| 1 > 0 |',
    ],
  ])('%s', (_name, part, html, markdown) => {
    const cells = copiedCells(table, part);
    expect(cellsToHtml(cells)).toBe(html);
    expect(cellsToMarkdown(cells)).toBe(markdown);
  });

  it('keeps ragged rows and escapes bars in the Markdown', () => {
    const cells = [
      [
        { header: true, text: 'a|b' },
        { header: true, text: 'c' },
      ],
      [{ header: false, text: 'one\ntwo' }],
    ];
    expect(cellsToHtml(cells)).toBe(
      '<table border="1"><tr><th>a|b</th><th>c</th></tr><tr><td>one<br>two</td></tr></table>',
    );
    expect(cellsToMarkdown(cells)).toBe('| a\\|b | c |\n| --- | --- |\n| one<br>two |  |');
  });
});

describe('diagram zoom', () => {
  it.each<[number, 1 | -1, number]>([
    [1, 1, 1.25],
    [1, -1, 0.75],
    [ZOOM_MAX, 1, ZOOM_MAX],
    [ZOOM_MIN, -1, ZOOM_MIN],
    [3.75, 1, 4],
    [0.5, -1, 0.25],
    // A fitted zoom between steps goes to the neighbouring step.
    [0.6, 1, 0.75],
    [0.6, -1, 0.5],
    [0.1, 1, 0.25],
  ])('from %d by %d gives %d', (zoom, direction, next) => {
    expect(stepZoom(zoom, direction)).toBe(next);
  });

  it.each([
    [{ width: 400, height: 300 }, { width: 1000, height: 800 }, 1],
    [{ width: 1872, height: 100 }, { width: 1000, height: 800 }, 0.5],
    [{ width: 100, height: 1472 }, { width: 1000, height: 800 }, 0.5],
    [{ width: 0, height: 0 }, { width: 1000, height: 800 }, 1],
  ])('fits %j into %j at %d', (diagram, window, scale) => {
    expect(fitScale(diagram, window)).toBeCloseTo(scale);
  });
});
