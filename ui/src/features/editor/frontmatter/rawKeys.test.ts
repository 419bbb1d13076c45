import { describe, expect, it } from 'vitest';

import { indent, moveEntries, outdent } from './rawKeys';

/** Text with the selection marked by "[" and "]" (or "|" for a cursor). */
function parse(marked: string) {
  const cursor = marked.indexOf('|');
  if (cursor >= 0) return { text: marked.replace('|', ''), start: cursor, end: cursor };
  const start = marked.indexOf('[');
  const end = marked.indexOf(']') - 1;
  return { text: marked.replace('[', '').replace(']', ''), start, end };
}

function mark({ text, start, end }: { text: string; start: number; end: number }) {
  if (start === end) return `${text.slice(0, start)}|${text.slice(start)}`;
  return `${text.slice(0, start)}[${text.slice(start, end)}]${text.slice(end)}`;
}

describe('indenting', () => {
  it.each([
    { name: 'a cursor takes two blanks', before: 'a:\n|- x', after: 'a:\n  |- x' },
    { name: 'every selected line moves', before: 'a:\n[- x\n- y]', after: 'a:\n  [- x\n  - y]' },
    {
      name: 'a line the selection ends before is left',
      before: '[a: 1\n]b: 2',
      after: '  [a: 1\n]b: 2',
    },
  ])('$name', ({ before, after }) => {
    const { text, start, end } = parse(before);
    expect(mark(indent(text, start, end))).toBe(after);
  });

  it.each([
    { name: 'two blanks off each line', before: '  [- x\n    - y]', after: '[- x\n  - y]' },
    { name: 'one blank where there is one', before: ' a|: 1', after: 'a|: 1' },
    { name: 'nothing off an unindented line', before: 'a|: 1', after: 'a|: 1' },
  ])('$name', ({ before, after }) => {
    const { text, start, end } = parse(before);
    expect(mark(outdent(text, start, end))).toBe(after);
  });
});

describe('moving entries', () => {
  const yaml = 'a: 1\ntags:\n  - x\n  - y\nb: 2\n';
  it.each([
    {
      name: 'an entry with its lines up',
      before: 'a: 1\nta|gs:\n  - x\n  - y\nb: 2\n',
      up: true,
      after: 'ta|gs:\n  - x\n  - y\na: 1\nb: 2\n',
    },
    {
      name: 'from inside an entry down',
      before: 'a: 1\ntags:\n  - |x\n  - y\nb: 2\n',
      up: false,
      after: 'a: 1\nb: 2\ntags:\n  - |x\n  - y\n',
    },
    {
      name: 'two touched entries together',
      before: '[a: 1\ntags]:\n  - x\n  - y\nb: 2\n',
      up: false,
      after: 'b: 2\n[a: 1\ntags]:\n  - x\n  - y\n',
    },
  ])('$name', ({ before, up, after }) => {
    const { text, start, end } = parse(before);
    expect(mark(moveEntries(text, start, end, up)!)).toBe(after);
  });

  it.each([
    { name: 'the first entry up', at: 0, up: true },
    { name: 'the last entry down', at: yaml.indexOf('b:'), up: false },
    { name: 'a comment before the first entry', at: 1, up: false, text: '# c\na: 1' },
  ])('does not move $name', ({ at, up, text }) => {
    expect(moveEntries(text ?? yaml, at, at, up)).toBeNull();
  });
});
