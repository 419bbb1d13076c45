import { describe, expect, it } from 'vitest';

import {
  NOT_A_MAPPING,
  dumpFrontmatter,
  frontmatterProblem,
  hasFlag,
  loadFrontmatter,
  visibleFrontmatter,
} from './yaml';

describe('the dump form', () => {
  it.each([
    { name: 'a date stays a string', data: { date: '2024-01-01' }, yaml: 'date: 2024-01-01' },
    { name: 'a number-like string is quoted', data: { id: '0012' }, yaml: "id: '0012'" },
    { name: 'a boolean-like string is quoted', data: { flag: 'true' }, yaml: "flag: 'true'" },
    { name: 'a colon needs single quotes', data: { title: 'a: b' }, yaml: "title: 'a: b'" },
    { name: 'a plain string is bare', data: { title: 'Plan' }, yaml: 'title: Plan' },
    { name: 'lists are block style', data: { tags: ['a', 'b'] }, yaml: 'tags:\n  - a\n  - b' },
    { name: 'nested maps are block style', data: { m: { k: [1] } }, yaml: 'm:\n  k:\n    - 1' },
    { name: 'only "__" keys write no block', data: { __temp: 1 }, yaml: '' },
    { name: 'an empty mapping writes no block', data: {}, yaml: '' },
  ])('$name', ({ data, yaml }) => {
    expect(dumpFrontmatter(data)).toBe(yaml);
    if (yaml) expect(loadFrontmatter(yaml)).toEqual(data);
  });

  it('never folds a long value', () => {
    const long = 'word '.repeat(60).trim();
    expect(dumpFrontmatter({ summary: long })).toBe(`summary: ${long}`);
  });

  it('leaves no trailing blanks on a line', () => {
    const yaml = dumpFrontmatter({ text: 'line one\nline two\n', empty: null });
    for (const line of yaml.split('\n')) expect(line).toBe(line.trimEnd());
    expect(loadFrontmatter(yaml)).toEqual({ text: 'line one\nline two\n', empty: null });
  });
});

describe('reading', () => {
  it.each(['', '   \n', '# only a comment'])('an empty document %j is an empty mapping', (text) => {
    expect(loadFrontmatter(text)).toEqual({});
  });

  it.each(['- a', 'just text', '42'])('%j is not a mapping', (text) => {
    expect(() => loadFrontmatter(text)).toThrow(NOT_A_MAPPING);
  });

  it('keeps aliases as values', () => {
    expect(loadFrontmatter('a: &x 1\nb: *x')).toEqual({ a: 1, b: 1 });
  });
});

describe('the raw editor messages', () => {
  it.each([
    { text: 'a: [1', message: /^.+ \(line \d+, column \d+\)$/ },
    { text: 'a: 1\n  b: 2', message: /\(line 2, column \d+\)$/ },
    { text: '- a', message: new RegExp(`^${NOT_A_MAPPING.replace('.', '\\.')}$`) },
    { text: 'a: 1', message: null },
    { text: '', message: null },
  ])('$text', ({ text, message }) => {
    const problem = frontmatterProblem(text);
    if (message === null) expect(problem).toBeNull();
    else expect(problem).toMatch(message);
  });
});

describe('locked and pinned', () => {
  it.each([
    { text: 'locked: true', locked: true },
    { text: 'locked: false', locked: false },
    { text: "locked: 'true'", locked: false },
    { text: 'unlocked: true', locked: false },
    { text: 'description: "the note stays locked: true for now"', locked: false },
    { text: 'nested:\n  locked: true', locked: false },
    { text: 'locked: true\ntitle: [broken', locked: true },
    { text: 'title: [broken\n  locked: true', locked: false },
    { text: 'unlocked: true\ntitle: [broken', locked: false },
    { text: '- locked: true', locked: false },
    { text: '', locked: false },
  ])('$text', ({ text, locked }) => {
    expect(hasFlag(text, 'locked')).toBe(locked);
    expect(hasFlag(text.replaceAll('locked', 'pinned'), 'pinned')).toBe(locked);
  });
});

describe('what lists show', () => {
  it('leaves out the keys the application owns', () => {
    const shown = visibleFrontmatter(
      'title: A\npinned: true\nlocked: false\nvel.type: x\nvel.related: [b]\n__tmp: 1\nai_recap: r',
    );
    expect(shown).toEqual({ kind: 'data', data: { title: 'A', 'vel.related': ['b'] } });
  });

  it('falls back to the lines of a block that does not parse, comments and blanks kept', () => {
    expect(visibleFrontmatter('# note\ntitle: [A\n\npinned: true\nvel.x: 1')).toEqual({
      kind: 'lines',
      lines: ['# note', 'title: [A', ''],
    });
  });
});
