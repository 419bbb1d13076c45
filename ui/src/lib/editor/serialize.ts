// Writing helpers shared by the extensions' Markdown forms: escaping and the
// pieces of the table and media forms.
import type { Mark, Node as PMNode } from '@tiptap/pm/model';

/** The part of the tiptap-markdown serializer state the forms use. */
export interface SerializerState {
  out: string;
  delim: string;
  closed: PMNode | null | false;
  atBlockStart: boolean;
  inTightList: boolean;
  /** Set while a table row is written: cells escape "|" and break lines with "<br>". */
  inTable?: boolean;
  /** Set while a heading is written: a line break becomes a blank. */
  inHeading?: boolean;
  /** Standalone documents keep "[[…]]" text unescaped. */
  standalone?: boolean;
  write(content?: string): void;
  text(text: string, escape?: boolean): void;
  ensureNewLine(): void;
  closeBlock(node: PMNode): void;
  flushClose(size?: number): void;
  wrapBlock(delim: string, firstDelim: string | null, node: PMNode, f: () => void): void;
  renderInline(parent: PMNode, fromBlockStart?: boolean): void;
  renderContent(parent: PMNode): void;
  render(node: PMNode, parent: PMNode, index: number): void;
  renderList(node: PMNode, delim: string, firstDelim: (index: number) => string): void;
  esc(str: string, startOfLine?: boolean): string;
  repeat(str: string, n: number): string;
  markString(mark: Mark, open: boolean, parent: PMNode, index: number): string;
}

const ENTITY_LIKE = /&(#[0-9]{1,7};|#[xX][0-9a-fA-F]{1,6};|[A-Za-z][A-Za-z0-9]{0,31};)/g;
// "<" then an optional "/" and a letter, up to the next ">": it would read as a tag.
const TAG_LIKE = /<(\/?[A-Za-z][^>]*)>/g;
// "<" opening a comment, declaration or processing instruction, or an unclosed tag.
const ANGLE_OPENER = /<(?=[A-Za-z/!?])/g;

/** Escapes text so that it reads back as the same text. */
export function escapeText(state: SerializerState, text: string, startOfLine: boolean): string {
  let out = state.esc(text, startOfLine);
  out = out.replace(ENTITY_LIKE, '&amp;$1');
  out = out.replace(TAG_LIKE, '&lt;$1&gt;').replace(ANGLE_OPENER, '&lt;');
  // "==" would open a highlight.
  out = out.replace(/={2,}/g, (run) => run.replace(/=/g, '\\='));
  // A cell's edges are trimmed on reading, and that trim takes no-break spaces too.
  if (state.inTable) out = out.replace(/\|/g, '\\|').replace(/\u00a0/g, '&nbsp;');
  if (startOfLine) {
    out = out
      .replace(/^[ \t]+/, '')
      .replace(/^(\d+)([.)])(?=\s|$)/, '$1\\$2')
      .replace(/^\+(?=\s|$)/, '\\+')
      .replace(/^=/, '\\=');
  }
  if (state.standalone)
    out = out.replace(/\\\[\\\[(.+?)\\\]\\\]/g, (_m, inner: string) => `[[${inner}]]`);
  return out;
}

/** Writes a text node: the serializer's escaping and the program's. */
export function writeText(state: SerializerState, text: string, code = false): void {
  if (code || (state as { inAutolink?: boolean }).inAutolink) {
    // Code spans and autolinks take their text as it is; only a table's "|" needs its backslash.
    state.text(state.inTable ? text.replace(/\|/g, '\\|') : text, false);
    return;
  }
  const lines = text.split('\n');
  lines.forEach((line, i) => {
    // A line after a hard break starts a line of its own.
    const lineStart = state.atBlockStart || i > 0 || state.out.endsWith('\n');
    state.text(escapeText(state, line, lineStart), false);
    if (i < lines.length - 1) state.out += '\n';
  });
}

/** A link destination: parentheses and quotes escaped, or in angle brackets when it has blanks. */
export function escapeHref(href: string): string {
  if (/[\s<>]/.test(href)) return `<${href.replace(/[<>\n]/g, encodeURIComponent)}>`;
  return href.replace(/[()"\\]/g, (ch) => (ch === '\\' ? '%5C' : `\\${ch}`));
}

export function escapeTitle(title: string): string {
  return title
    .replace(/\\(?=[\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]|$)/g, '\\\\')
    .replace(/"/g, '\\"');
}

/** Column widths of a table's first row, when any is set: one entry per spanned column. */
export function tableWidths(table: PMNode): number[] | null {
  const first = table.firstChild;
  if (!first) return null;
  const widths: number[] = [];
  let any = false;
  first.forEach((cell) => {
    const colspan = Number(cell.attrs.colspan) || 1;
    const colwidth = (cell.attrs.colwidth as number[] | null) ?? [];
    for (let i = 0; i < colspan; i++) {
      const width = colwidth[i] ?? 0;
      if (width > 0) any = true;
      widths.push(width > 0 ? width : 0);
    }
  });
  return any ? widths : null;
}
