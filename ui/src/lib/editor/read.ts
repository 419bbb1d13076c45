// Reading Markdown into the editor: the text's own comments and display math
// first, then markdown-it, then the HTML the schema parses.
import type MarkdownIt from 'markdown-it';
import type { Token } from 'markdown-it/index.js';

import { TABLE_COLS_PREFIX } from './forms';
import { parseLightHtml } from './lightDom';
import type { LightElement } from './lightDom';
import { createMarkdownIt } from './markdownIt';
import type { ReadOptions } from './markdownIt';

const FENCE = /^\s*(`{3,}|~{3,})/;
const WIDTHS = /^<!--vellaris-table-cols:([\d,]*)-->[ \t]*$/;

// Cheap tests that a line may match before the regular expressions run on it.
const mayOpenFence = (line: string) => line.includes('```') || line.includes('~~~');

/** Walks the lines outside fenced code. */
function outsideFences(lines: string[], visit: (line: string, index: number) => void): void {
  let fence: string | null = null;
  lines.forEach((line, index) => {
    const match = mayOpenFence(line) ? FENCE.exec(line) : null;
    if (fence) {
      if (match && match[1]![0] === fence[0] && match[1]!.length >= fence.length) fence = null;
      return;
    }
    if (match) {
      fence = match[1]!;
      return;
    }
    visit(line, index);
  });
}

export interface TableWidths {
  /** The line (in the text without the comments) that the comment stood before. */
  line: number;
  widths: number[];
}

/**
 * Takes out every table-width comment line (outside code, where it is just
 * text) and returns each width list with the line it stood before.
 */
export function extractTableWidths(markdown: string): { markdown: string; widths: TableWidths[] } {
  if (!markdown.includes(TABLE_COLS_PREFIX)) return { markdown, widths: [] };
  const lines = markdown.split('\n');
  const drop = new Set<number>();
  const widths: TableWidths[] = [];
  outsideFences(lines, (line, index) => {
    if (!line.includes(TABLE_COLS_PREFIX)) return;
    const match = WIDTHS.exec(line.trim().replace(/^(?:>\s?)+/, ''));
    if (!match) return;
    widths.push({
      line: index - drop.size,
      widths: match[1] ? match[1].split(',').map((value) => Number(value) || 0) : [],
    });
    drop.add(index);
  });
  return { markdown: lines.filter((_, index) => !drop.has(index)).join('\n'), widths };
}

/** Display math outside fenced code becomes a "math" fence. */
export function rewriteDisplayMath(markdown: string): string {
  if (!markdown.includes('$$')) return markdown;
  const lines = markdown.split('\n');
  const out: string[] = [];
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const match = mayOpenFence(line) ? FENCE.exec(line) : null;
    if (fence) {
      if (match && match[1]![0] === fence[0] && match[1]!.length >= fence.length) fence = null;
      out.push(line);
      continue;
    }
    if (match) {
      fence = match[1]!;
      out.push(line);
      continue;
    }
    if (!line.includes('$$')) {
      out.push(line);
      continue;
    }
    const single = /^([ \t]*)\$\$(.*\S.*?)\$\$[ \t]*$/.exec(line);
    if (single && !single[2]!.includes('$$')) {
      const formula = single[2]!.trim();
      const ticks = fenceFor(formula);
      out.push(`${single[1]}${ticks}math`, `${single[1]}${formula}`, `${single[1]}${ticks}`);
      continue;
    }
    const open = /^([ \t]*)\$\$[ \t]*$/.exec(line);
    if (open) {
      let close = -1;
      for (let j = i + 1; j < lines.length; j++) {
        if (/^[ \t]*\$\$[ \t]*$/.test(lines[j]!)) {
          close = j;
          break;
        }
      }
      if (close > 0) {
        const body = lines.slice(i + 1, close);
        const ticks = fenceFor(body.join('\n'));
        out.push(`${open[1]}${ticks}math`, ...body, `${open[1]}${ticks}`);
        i = close;
        continue;
      }
    }
    out.push(line);
  }
  return out.join('\n');
}

function fenceFor(text: string): string {
  let longest = 0;
  for (const run of text.match(/`{3,}/g) ?? []) longest = Math.max(longest, run.length);
  return '`'.repeat(Math.max(3, longest + 1));
}

/**
 * Each width list goes to the first table that starts at or after the line
 * its comment stood before: one entry per column of the first row, `colspan`
 * entries per cell, and a cell changes only when one of its entries is above 0.
 * (Matching lists to tables by count alone would give a table's widths to an
 * earlier table that has none.)
 */
function assignTableWidths(tokens: Token[], widths: TableWidths[]): void {
  let next = 0;
  for (const token of tokens) {
    if (next >= widths.length) return;
    if (token.type !== 'table_open' || !token.map) continue;
    while (next < widths.length && widths[next + 1] && widths[next + 1]!.line <= token.map[0])
      next++;
    const entry = widths[next];
    if (!entry || entry.line > token.map[0]) continue;
    token.attrSet('data-widths', entry.widths.join(','));
    next++;
  }
}

interface WidthElement {
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
}

function widthsToCells(table: WidthElement, row: { children: Iterable<WidthElement> } | null) {
  const list = (table.getAttribute('data-widths') ?? '')
    .split(',')
    .map((value) => Number(value) || 0);
  table.removeAttribute('data-widths');
  if (!row) return;
  let at = 0;
  for (const cell of Array.from(row.children)) {
    const colspan = Math.max(1, Number(cell.getAttribute('colspan')) || 1);
    const entries = Array.from({ length: colspan }, (_, i) => list[at + i] ?? 0);
    at += colspan;
    if (entries.some((width) => width > 0)) cell.setAttribute('colwidth', entries.join(','));
  }
}

function applyLightTableWidths(root: LightElement): void {
  for (const table of root.descendants('table')) {
    if (table.hasAttribute('data-widths')) widthsToCells(table, table.descendants('tr')[0] ?? null);
  }
}

export function applyTableWidths(root: ParentNode): void {
  root.querySelectorAll('table[data-widths]').forEach((table) => {
    widthsToCells(table, table.querySelector('tr'));
  });
}

export interface MarkdownReader {
  /** HTML shaped for the editor's schema. */
  toHtml(markdown: string): string;
  /** The same, as a detached element whose children are the document's blocks. */
  toElement(markdown: string): HTMLElement;
  /**
   * The same as a light element tree the schema's parser reads as it reads the
   * DOM, without the browser's HTML parser; null when the HTML needs that parser.
   */
  toTree(markdown: string): LightElement | null;
}

// markdown-it stops reading blocks nested deeper than its limit; such a text is kept whole as source.
const MAX_NESTING = 400;

export function createReader(options: ReadOptions): MarkdownReader {
  let md: MarkdownIt | null = null;
  const render = (markdown: string) => {
    md ??= createMarkdownIt(options);
    (md.options as { maxNesting?: number }).maxNesting = MAX_NESTING;
    const text = markdown.replace(/\r\n?/g, '\n');
    const { markdown: body, widths } = extractTableWidths(rewriteDisplayMath(text));
    const env = {};
    const tokens = md.parse(body, env);
    if (tokens.some((token) => token.level >= MAX_NESTING - 1)) {
      const source = text.replace(/\n$/, '').replace(/\0/g, '\uFFFD');
      return {
        html: `<div data-type="raw-block" data-source="${md.utils.escapeHtml(source)}"></div>`,
        widths: [],
      };
    }
    assignTableWidths(tokens, widths);
    return { html: md.renderer.render(tokens, md.options, env), widths };
  };
  const toElement = (markdown: string) => {
    const { html, widths } = render(markdown);
    const element = new window.DOMParser().parseFromString(
      `<body>${html}</body>`,
      'text/html',
    ).body;
    if (widths.length) applyTableWidths(element);
    return element;
  };
  return {
    toElement,
    toTree: (markdown) => {
      const { html, widths } = render(markdown);
      const tree = parseLightHtml(html);
      if (tree && widths.length) applyLightTableWidths(tree);
      return tree;
    },
    toHtml: (markdown) => {
      const { html, widths } = render(markdown);
      if (widths.length === 0) return html;
      return toElement(markdown).innerHTML;
    },
  };
}
