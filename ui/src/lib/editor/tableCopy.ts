// A table, a row or a column as the clipboard gets it: HTML for rich
// editors and Markdown for plain text, wiki links as their "[[title]]".
import type { Node as PMNode } from '@tiptap/pm/model';

export interface CopiedCell {
  header: boolean;
  text: string;
}

export type TablePart =
  { kind: 'table' } | { kind: 'row'; index: number } | { kind: 'column'; index: number };

const WIKI_LINKS = new Set(['doc-link', 'file-link']);

/** A cell's text: its blocks one a line, wiki links as "[[title]]". */
export function cellText(cell: PMNode): string {
  const lines: string[] = [];
  cell.forEach((block) => {
    let line = '';
    block.descendants((node) => {
      if (node.isText) line += node.text ?? '';
      else if (WIKI_LINKS.has(node.type.name)) line += `[[${String(node.attrs.title ?? '')}]]`;
      else if (node.type.name === 'hardBreak') line += '\n';
      return true;
    });
    lines.push(line);
  });
  return lines.join('\n');
}

/** The cells of a table's part, row by row; ragged rows stay ragged. */
export function copiedCells(table: PMNode, part: TablePart): CopiedCell[][] {
  const rows: CopiedCell[][] = [];
  table.forEach((row, _offset, rowIndex) => {
    if (part.kind === 'row' && rowIndex !== part.index) return;
    const cells: CopiedCell[] = [];
    row.forEach((cell, _cellOffset, cellIndex) => {
      if (part.kind === 'column' && cellIndex !== part.index) return;
      cells.push({ header: cell.type.name === 'tableHeader', text: cellText(cell) });
    });
    if (cells.length) rows.push(cells);
  });
  return rows;
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function cellsToHtml(rows: CopiedCell[][]): string {
  const body = rows
    .map(
      (row) =>
        `<tr>${row
          .map((cell) => {
            const tag = cell.header ? 'th' : 'td';
            return `<${tag}>${escapeHtml(cell.text).replace(/\n/g, '<br>')}</${tag}>`;
          })
          .join('')}</tr>`,
    )
    .join('');
  return `<table border="1">${body}</table>`;
}

/** A Markdown table; its first row is the header, as Markdown tables have one. */
export function cellsToMarkdown(rows: CopiedCell[][]): string {
  const width = Math.max(0, ...rows.map((row) => row.length));
  if (!width) return '';
  const line = (cells: string[]) => `| ${cells.join(' | ')} |`;
  const padded = rows.map((row) =>
    Array.from({ length: width }, (_, i) =>
      (row[i]?.text ?? '').replace(/\|/g, '\\|').replace(/\n/g, '<br>'),
    ),
  );
  const [head = [], ...rest] = padded;
  return [line(head), line(head.map(() => '---')), ...rest.map(line)].join('\n');
}
