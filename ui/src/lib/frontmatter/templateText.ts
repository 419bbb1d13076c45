// Template text made ready for the editor: its frontmatter block taken off,
// and the empty structures (a bare bullet, empty table cells, an empty
// callout) given content so that the Markdown reader keeps them.
const ZERO_WIDTH_SPACE = '\u200b';

/** The text after its frontmatter block; a text without a whole block comes back as it is. */
export function stripFrontmatter(text: string): string {
  if (!text.startsWith('---')) return text;
  const lines = text.split('\n');
  const close = lines.findIndex((line, index) => index > 0 && line.trim() === '---');
  if (close < 0) return text;
  // Joining the lines after the closing one drops the line break that ended it.
  return lines.slice(close + 1).join('\n');
}

/** The line's parts between "|" that no backslash escapes. */
function cellsOf(line: string): string[] {
  const cells: string[] = [];
  let start = 0;
  for (let i = 0; i < line.length; i += 1) {
    if (line[i] === '|' && line[i - 1] !== '\\') {
      cells.push(line.slice(start, i));
      start = i + 1;
    }
  }
  cells.push(line.slice(start));
  return cells;
}

const SEPARATOR_CELL = /^:?-{3,}:?$/;

function tableRow(line: string): string {
  if (!line.includes('|')) return line;
  const cells = cellsOf(line);
  const trimmed = line.trim();
  const opens = trimmed.startsWith('|');
  const closes = trimmed.endsWith('|') && !trimmed.endsWith('\\|');
  if (cells.length < 3 && !opens && !closes) return line;
  const filled = cells.map((cell) => cell.trim()).filter((cell) => cell !== '');
  if (filled.length > 0 && filled.every((cell) => SEPARATOR_CELL.test(cell))) return line;
  return cells
    .map((cell, index) => {
      const outer = (index === 0 && opens) || (index === cells.length - 1 && closes);
      return cell.trim() === '' && !outer ? ' &nbsp; ' : cell;
    })
    .join('|');
}

const BARE_BULLET = /^(\s*)-\s*$/;
const CALLOUT_HEADER = /^(\s*)>\s*\[![^\]\s]+\]\s*$/;
const BARE_QUOTE = /^\s*>\s*$/;
const QUOTED = /^\s*>/;

/** Template Markdown prepared for insertion as Markdown. */
export function prepareTemplateMarkdown(markdown: string): string {
  const lines = markdown.split('\n').map((line) => {
    const bullet = BARE_BULLET.exec(line);
    if (bullet) return `${bullet[1]}- ${ZERO_WIDTH_SPACE}`;
    return tableRow(line);
  });
  const out: string[] = [];
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i]!;
    out.push(line);
    const header = CALLOUT_HEADER.exec(line);
    if (!header) continue;
    const next = lines[i + 1];
    const body = `${header[1]}> ${ZERO_WIDTH_SPACE}`;
    if (next !== undefined && BARE_QUOTE.test(next)) {
      out.push(body);
      i += 1;
    } else if (next === undefined || !QUOTED.test(next)) {
      out.push(body);
    }
  }
  return out.join('\n');
}
