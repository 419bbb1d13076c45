import { describe, expect, it } from 'vitest';

import { bodyTitleFallback, inboxDisplayTitle, inboxNumberOf, noteCandidates } from './index';
import type { InboxTexts, LinkFile } from './index';

describe('inbox capture texts', () => {
  it.each([
    ['', ''],
    ['\n  \n', ''],
    ['\n\n## Call **Bob** about `taxes`\nmore', 'Call Bob about taxes'],
    ['- [ ] buy *milk*', 'buy milk'],
    ['- [X] done', 'done'],
    ['* item', 'item'],
    ['1. first', 'first'],
    ['![[photo.PNG|300]]', 'Image'],
    ['![[clip.webm]]', 'Video'],
    ['![[notes.pdf]]', '![[notes.pdf]]'],
    ['See [the site](https://a.example) and ![a cat](cat.png)', 'See the site and a cat'],
    ['keep snake_case_names but drop _this_', 'keep snake_case_names but drop this'],
    ['x'.repeat(250), 'x'.repeat(200)],
  ])('the body %j gives the title %j', (body, title) => {
    expect(bodyTitleFallback(body)).toBe(title);
  });

  it.each([
    [3, 3],
    ['7', 7],
    [4.9, 4],
    [0, null],
    [-2, null],
    ['x', null],
    [null, null],
    [true, null],
    [Number.POSITIVE_INFINITY, null],
  ])('inbox_number %j reads as %j', (value, number) => {
    expect(inboxNumberOf(value)).toBe(number);
  });

  it.each<[InboxTexts, string]>([
    [{ number: 3, title: 'Groceries', fallback: '' }, 'INB-3 Groceries'],
    [{ number: 3, title: '', fallback: 'milk' }, 'INB-3 milk'],
    [{ number: 3, title: '', fallback: '' }, 'INB-3'],
    [{ number: null, title: 'Groceries', fallback: '' }, 'Inbox Groceries'],
    [{ number: null, title: '', fallback: '' }, 'Inbox'],
  ])('%j shows as %j', (texts, shown) => {
    expect(inboxDisplayTitle(texts)).toBe(shown);
  });
});

describe('inbox notes among the link candidates', () => {
  const inboxFile = (stamp: string): LinkFile => ({
    id: `.vellaris/inbox/${stamp}.md`,
    name: `${stamp}.md`,
    file_type: 'file',
    category: 'inbox',
  });
  const rows: LinkFile[] = [
    inboxFile('2026-12-01_09-00-00-000'),
    inboxFile('2026-12-02_09-00-00-000'),
    inboxFile('2026-12-03_09-00-00-000'),
    { id: 'Groceries list.md', name: 'Groceries list.md', file_type: 'file', category: 'notes' },
  ];
  const inbox = new Map<string, InboxTexts>([
    [
      '.vellaris/inbox/2026-12-01_09-00-00-000.md',
      { number: 3, title: 'Groceries', fallback: 'milk and eggs' },
    ],
    ['.vellaris/inbox/2026-12-02_09-00-00-000.md', { number: 12, title: '', fallback: 'Call Bob' }],
    ['.vellaris/inbox/2026-12-03_09-00-00-000.md', { number: 120, title: '', fallback: '' }],
  ]);
  const context = {
    exclude: '',
    recent: [],
    today: new Date(2026, 11, 19),
    weekStartsOn: 1 as const,
    inbox,
  };
  const labels = (query: string) => noteCandidates(query, rows, context).map((each) => each.label);

  it.each([
    ['inb-12', ['INB-12 Call Bob', 'INB-120']],
    ['INB-3', ['INB-3 Groceries']],
    ['grocer', ['Groceries list', 'INB-3 Groceries']],
    ['bob', ['INB-12 Call Bob']],
    ['eggs', ['INB-3 Groceries']],
    ['12-02_09', ['INB-12 Call Bob']],
    ['', ['Groceries list', 'INB-3 Groceries', 'INB-12 Call Bob', 'INB-120']],
  ])('%j lists %j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it('names a capture by its file when its texts are not known yet', () => {
    const found = noteCandidates('inbox', rows.slice(0, 1), { ...context, inbox: new Map() });
    expect(found.map((each) => each.label)).toEqual(['.vellaris/inbox/2026-12-01_09-00-00-000']);
  });
});
