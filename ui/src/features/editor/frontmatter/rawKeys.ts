// The raw frontmatter editor's keys: indenting lines and moving top-level
// entries, on the text and its selection.
export interface Edit {
  text: string;
  start: number;
  end: number;
}

const INDENT = '  ';

function lineStarts(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i += 1) if (text[i] === '\n') starts.push(i + 1);
  return starts;
}

const lineAt = (starts: number[], offset: number) => {
  let line = 0;
  while (line + 1 < starts.length && starts[line + 1]! <= offset) line += 1;
  return line;
};

/** The selected lines; a selection ending at a line's start leaves that line out. */
function selectedLines(text: string, start: number, end: number) {
  const starts = lineStarts(text);
  const first = lineAt(starts, start);
  let last = lineAt(starts, end);
  if (last > first && starts[last] === end) last -= 1;
  return { starts, first, last };
}

/** Tab: two blanks at the cursor, or before every selected line when the selection spans lines. */
export function indent(text: string, start: number, end: number): Edit {
  const { starts, first, last } = selectedLines(text, start, end);
  if (!text.slice(start, end).includes('\n')) {
    return {
      text: text.slice(0, start) + INDENT + text.slice(end),
      start: start + INDENT.length,
      end: start + INDENT.length,
    };
  }
  let out = text;
  for (let line = last; line >= first; line -= 1) {
    out = out.slice(0, starts[line]) + INDENT + out.slice(starts[line]);
  }
  return { text: out, start: start + INDENT.length, end: end + INDENT.length * (last - first + 1) };
}

/** Shift+Tab: up to two leading blanks off every selected line. */
export function outdent(text: string, start: number, end: number): Edit {
  const { starts, first, last } = selectedLines(text, start, end);
  let out = text;
  let newStart = start;
  let newEnd = end;
  for (let line = last; line >= first; line -= 1) {
    const at = starts[line]!;
    const removed = /^ {0,2}/.exec(out.slice(at))![0].length;
    if (removed === 0) continue;
    out = out.slice(0, at) + out.slice(at + removed);
    newEnd -= Math.min(removed, Math.max(0, end - at));
    if (line === first) newStart -= Math.min(removed, Math.max(0, start - at));
  }
  return { text: out, start: newStart, end: Math.max(newStart, newEnd) };
}

/**
 * Alt+Up / Alt+Down: the top-level entries the selection touches (an entry
 * begins at a line that starts without white space and holds ":") swap with
 * the entry above or below. Null when there is nothing to move.
 */
export function moveEntries(text: string, start: number, end: number, up: boolean): Edit | null {
  const lines = text.split('\n');
  const { first: firstLine, last: lastLine } = selectedLines(text, start, end);
  let count = lines.length;
  // A final line break belongs to no entry.
  if (count > 1 && lines[count - 1] === '') count -= 1;
  const entries: { from: number; to: number }[] = [];
  for (let i = 0; i < count; i += 1) {
    if (/^\S/.test(lines[i]!) && lines[i]!.includes(':')) {
      if (entries.length > 0) entries[entries.length - 1]!.to = i;
      entries.push({ from: i, to: count });
    }
  }
  const touched = entries
    .map((entry, index) => ({ ...entry, index }))
    .filter((entry) => entry.from <= lastLine && entry.to > firstLine);
  if (touched.length === 0) return null;
  const firstIndex = touched[0]!.index;
  const lastIndex = touched[touched.length - 1]!.index;
  const other = entries[up ? firstIndex - 1 : lastIndex + 1];
  if (!other) return null;
  const block = lines.slice(entries[firstIndex]!.from, entries[lastIndex]!.to);
  const moved = lines.slice(other.from, other.to);
  const shift = moved.reduce((sum, line) => sum + line.length + 1, 0);
  const rearranged = up
    ? [...lines.slice(0, other.from), ...block, ...moved, ...lines.slice(entries[lastIndex]!.to)]
    : [...lines.slice(0, entries[firstIndex]!.from), ...moved, ...block, ...lines.slice(other.to)];
  const delta = up ? -shift : shift;
  return { text: rearranged.join('\n'), start: start + delta, end: end + delta };
}
