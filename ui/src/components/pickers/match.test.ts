import { describe, expect, it } from 'vitest';

import { pickItems } from './match';
import { defaultNoteName, folderItems, savedNoteId } from './notePickers';
import type { PickerItem } from './match';

const item = (key: string, searchText = key): PickerItem => ({ key, label: key, searchText });
const ITEMS = [
  item('Projects/Alpha plan.md', 'Projects/Alpha plan.md Alpha plan'),
  item('Notes/beta.md', 'Notes/beta.md beta Planning Beta'),
  item('Daily/2026-03-12.md', 'Daily/2026-03-12.md 2026-03-12'),
  item('Notes/gamma.md'),
];
const keys = (items: PickerItem[]) => items.map((each) => each.key);

describe('picking items', () => {
  it.each([
    { query: '', expected: keys(ITEMS) },
    { query: 'plan', expected: ['Projects/Alpha plan.md', 'Notes/beta.md'] },
    { query: '  PLAN  alpha ', expected: ['Projects/Alpha plan.md'] },
    { query: 'alpha beta', expected: [] },
    { query: 'zeta', expected: [] },
  ])('lists "$query"', ({ query, expected }) => {
    expect(keys(pickItems(ITEMS, query, { limit: 15 }))).toEqual(expected);
  });

  it('matches any one alias of the query', () => {
    const found = pickItems(ITEMS, 'tomorrow', { aliases: ['2026-03-12'], limit: 15 });
    expect(keys(found)).toEqual(['Daily/2026-03-12.md']);
  });

  it('puts items made from the query first, each key once, cut to the limit', () => {
    const made = item('Daily/2026-03-12.md', 'tomorrow');
    const weekly = item('Daily/Weekly/2026-W12.md', 'next week');
    expect(keys(pickItems(ITEMS, '', { fromQuery: [weekly, made], limit: 15 }))).toEqual([
      'Daily/Weekly/2026-W12.md',
      'Daily/2026-03-12.md',
      'Projects/Alpha plan.md',
      'Notes/beta.md',
      'Notes/gamma.md',
    ]);
    expect(keys(pickItems(ITEMS, '', { fromQuery: [weekly], limit: 2 }))).toEqual([
      'Daily/Weekly/2026-W12.md',
      'Projects/Alpha plan.md',
    ]);
  });
});

describe('folder and note names', () => {
  it('lists the root first, then folders by id', () => {
    const rows = [
      { id: 'b', name: 'b', file_type: 'directory', category: 'notes' },
      { id: 'a/z', name: 'z', file_type: 'directory', category: 'notes' },
      { id: 'a', name: 'a', file_type: 'directory', category: 'notes' },
      { id: 'a/n.md', name: 'n.md', file_type: 'file', category: 'notes' },
    ];
    expect(folderItems(rows).map((item) => [item.key, item.searchText])).toEqual([
      ['', 'root'],
      ['a', 'a'],
      ['a/z', 'a/z'],
      ['b', 'b'],
    ]);
  });

  it.each([
    { folder: '', name: 'Plan', id: 'Plan.md' },
    { folder: 'Notes', name: ' Plan.md ', id: 'Notes/Plan.md' },
    { folder: 'Notes/Deep', name: 'Plan.MD', id: 'Notes/Deep/Plan.md' },
  ])('saves "$name" in "$folder" as $id', ({ folder, name, id }) => {
    expect(savedNoteId(folder, name)).toBe(id);
  });

  it('names a new note after the UTC day', () => {
    expect(defaultNoteName(new Date(Date.UTC(2026, 2, 11, 23, 30)))).toBe('Note 2026-03-11');
  });
});
