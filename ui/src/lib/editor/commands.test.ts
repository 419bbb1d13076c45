import { describe, expect, it } from 'vitest';

import { buildFindPattern, findInText } from './findPattern';
import { documentRevision, fnv1a32 } from './revision';
import { slashCatalogue } from './slashCatalogue';
import { filterSlashItems } from './slashFilter';
import type { SlashItemBase } from './slashFilter';
import { activeTypographyRules, TYPOGRAPHY_RULE_IDS } from './typographyRules';

const titles = (items: SlashItemBase[]) => items.map((item) => item.title);

describe('slash filtering', () => {
  const catalogue = slashCatalogue([{ id: '.templates/Meeting.md', fileName: 'Meeting.md' }]);

  it.each([
    ['head', ['Heading 1', 'Heading 2', 'Heading 3', 'Heading 4', 'Heading 5', 'Heading 6']],
    ['HEAD', ['Heading 1', 'Heading 2', 'Heading 3', 'Heading 4', 'Heading 5', 'Heading 6']],
    // Title matches first, then term matches, each in list order.
    ['list', ['Numbered List', 'Bullet List', 'To-do List']],
    ['check', ['To-do List', 'Success Callout']],
    ['quote', ['Quote']],
    ['template', ['Meeting']],
    // "Numbered" holds "red" in its title, "unordered" only in a term.
    ['red', ['Numbered List', 'Red Text', 'Red Highlight', 'Bullet List']],
    ['today', ["Link Today's Daily Note", "Today's Date", "Today's Date & Time"]],
    ['no such entry', []],
  ])('"/%s"', (query, expected) => {
    expect(titles(filterSlashItems(catalogue, query))).toEqual(expected);
  });

  it('puts title matches before earlier term matches', () => {
    expect(titles(filterSlashItems(catalogue, 'code'))).toEqual(['CodeBlock']);
    expect(titles(filterSlashItems(catalogue, 'link')).slice(0, 4)).toEqual([
      'Link Notes/Media/Files',
      "Link Today's Daily Note",
      "Link Tomorrow's Daily Note",
      "Link Yesterday's Daily Note",
    ]);
  });

  it('lists groups by their children and drops hidden items; an empty query keeps the order', () => {
    const items: SlashItemBase[] = [
      { id: 'a', title: 'Alpha', searchTerms: [] },
      {
        id: 'g',
        title: 'Group',
        searchTerms: ['group'],
        children: [
          { id: 'g1', title: 'Inner one', searchTerms: [] },
          { id: 'g2', title: 'Inner two', searchTerms: [], visible: () => false },
        ],
      },
      { id: 'b', title: 'Beta', description: 'the alpha helper', searchTerms: [] },
    ];
    expect(titles(filterSlashItems(items, ''))).toEqual(['Alpha', 'Inner one', 'Beta']);
    expect(titles(filterSlashItems(items, 'alpha'))).toEqual(['Alpha', 'Beta']);
    expect(titles(filterSlashItems(items, 'group'))).toEqual([]);
  });
});

describe('document revision', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
  ])('FNV-1a of %j is %s', (text, hash) => {
    expect(fnv1a32(text)).toBe(hash);
  });

  it('is the JSON text length and its hash', () => {
    const doc = { type: 'doc', content: [] };
    const json = JSON.stringify(doc);
    expect(documentRevision(doc)).toBe(`${json.length}:${fnv1a32(json)}`);
    expect(documentRevision({ type: 'doc', content: [{ type: 'paragraph' }] })).not.toBe(
      documentRevision(doc),
    );
  });
});

describe('find pattern', () => {
  const off = { caseSensitive: false, wholeWord: false, regex: false };
  const found = (text: string, query: string, options = off) => {
    const pattern = buildFindPattern(query, options);
    return pattern ? findInText(text, pattern).map((m) => text.slice(m.from, m.to)) : null;
  };

  it.each([
    ['plain text, any case', 'Cat cat CAT', 'cat', off, ['Cat', 'cat', 'CAT']],
    ['case-sensitive', 'Cat cat CAT', 'cat', { ...off, caseSensitive: true }, ['cat']],
    ['special characters are literal', 'a.b axb (1+1)', 'a.b', off, ['a.b']],
    ['brackets are literal', 'x (1+1) y', '(1+1)', off, ['(1+1)']],
    ['whole words', 'cat concat cats cat', 'cat', { ...off, wholeWord: true }, ['cat', 'cat']],
    ['an expression', 'a1 b22 c', '\\d+', { ...off, regex: true }, ['1', '22']],
    ['white space only is ignored', 'a  b', '\\s+', { ...off, regex: true }, []],
    ['empty matches are ignored', 'abc', 'x*', { ...off, regex: true }, []],
  ])('%s', (_name, text, query, options, expected) => {
    expect(found(text, query, options)).toEqual(expected);
  });

  it.each([['('], ['[a-'], ['*']])('the invalid expression %j finds nothing', (query) => {
    expect(buildFindPattern(query, { ...off, regex: true })).toBeNull();
  });

  it('has no pattern for an empty query, and "(" as text is found', () => {
    expect(buildFindPattern('', off)).toBeNull();
    expect(found('f(x)', '(')).toEqual(['(']);
  });

  it('uses the unicode flag when case-sensitive', () => {
    expect(buildFindPattern('a', { ...off, caseSensitive: true })?.flags).toBe('gu');
    expect(buildFindPattern('a', off)?.flags).toBe('gi');
  });
});

describe('typography gating', () => {
  it.each([
    ['absent setting', undefined, TYPOGRAPHY_RULE_IDS],
    ['disabled', { enabled: false, selectedRules: ['emDash'] }, []],
    [
      'a list',
      { enabled: true, selectedRules: ['ellipsis', 'emDash', 'bogus'] },
      ['emDash', 'ellipsis'],
    ],
    ['an empty list', { enabled: true, selectedRules: [] }, []],
    [
      'an object of flags',
      { enabled: true, selectedRules: { emDash: true, laquo: false, x: true } },
      ['emDash'],
    ],
    ['no selection stored', { enabled: true }, TYPOGRAPHY_RULE_IDS],
  ])('%s', (_name, setting, expected) => {
    expect(activeTypographyRules(setting)).toEqual(expected);
  });
});
