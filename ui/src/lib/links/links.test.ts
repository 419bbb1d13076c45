// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { createMarkdownEditor, markdownToDoc } from '@/lib/editor';
import { collapseAllIds } from '@/lib/editor/headings';
import { typedLinkValid } from '@/lib/editor/wikiLinks';

import {
  BoundedCache,
  completionMode,
  datedEntries,
  headingAnchors,
  headingLinkText,
  indexLinkFiles,
  linkDisplayName,
  newNoteTitleError,
  noteCandidates,
  outlineId,
  outlineSlug,
  parseLinkText,
  resolveLink,
  typedNoteNameValid,
} from './index';
import type { LinkDisplayContext, LinkFile } from './index';

describe('link text', () => {
  it.each([
    ['Projects/Plan#Next steps|plan', 'Projects/Plan', 'Next steps', 'plan'],
    ['Plan.md', 'Plan', null, null],
    [' Plan | ', 'Plan', null, null],
    ['Plan|a|b', 'Plan', null, 'a|b'],
    ['Plan#A#B', 'Plan', 'A#B', null],
    ['Plan#50%25%20off', 'Plan', '50% off', null],
    ['Plan#100%', 'Plan', '100%', null],
    ['#Local', '', 'Local', null],
  ])('%j reads as note %j, anchor %j, alias %j', (title, note, anchor, alias) => {
    expect(parseLinkText(title)).toMatchObject({ note, anchor, alias });
  });

  it('writes reserved characters of an anchor as upper-case hex and reads them back', () => {
    const text = headingLinkText('Projects/Plan.md', 'a%b#c|d[e]');
    expect(text).toBe('Projects/Plan#a%25b%23c%7Cd%5Be%5D');
    expect(parseLinkText(text).anchor).toBe('a%b#c|d[e]');
  });
});

describe('heading anchors and outline ids', () => {
  const editor = createMarkdownEditor();
  const anchorsOf = (markdown: string) =>
    headingAnchors(markdownToDoc(editor, markdown)).map(({ anchor, level, text }) => ({
      anchor,
      level,
      text,
    }));

  it('numbers repeats and names empty headings', () => {
    expect(anchorsOf('# A\n\n## A\n\ntext\n\n### A\n\n#\n').map((each) => each.anchor)).toEqual([
      'A',
      'A-1',
      'A-2',
      'heading',
    ]);
  });

  it('reads links in a heading by alias, else title, and collapses white space', () => {
    expect(anchorsOf('## See [[Project Plan|the plan]]  and   [[Other]]\n')).toEqual([
      { anchor: 'See the plan and Other', level: 2, text: 'See the plan and Other' },
    ]);
  });

  it.each([
    ['Next Steps!', 'next-steps'],
    ['  --Über  die__Brücke-- ', 'über-die__brücke'],
    ['???', 'heading'],
  ])('slugs %j as %j', (text, slug) => {
    expect(outlineSlug(text)).toBe(slug);
  });

  it('adds the position and numbers an id already in use', () => {
    const used = new Set<string>();
    expect([outlineId('A', 1, used), outlineId('A', 1, used), outlineId('A', 1, used)]).toEqual([
      'a-1',
      'a-1-1',
      'a-1-2',
    ]);
  });
});

const file = (id: string, fileType = 'file'): LinkFile => ({
  id,
  name: id.slice(id.lastIndexOf('/') + 1),
  file_type: fileType,
  category: id.startsWith('Daily/Weekly/')
    ? 'weekly'
    : id.startsWith('Daily/')
      ? 'daily'
      : id.startsWith('.files/')
        ? 'files'
        : 'notes',
});

describe('link resolution', () => {
  const files = indexLinkFiles([
    file('Work/Plan.md'),
    file('Home/Plan.md'),
    file('Projects', 'directory'),
    file('Projects/Plan.md'),
    file('Inbox/Only.md'),
    file('Notes/Idea.md'),
    file('Idea.md'),
    file('.files/Only.md'),
  ]);

  it.each([
    ['Projects/Plan#Next steps|plan', '', { kind: 'note', id: 'Projects/Plan.md' }],
    ['Plan', '', { kind: 'missing', id: 'Plan.md' }],
    ['Plan', 'Work', { kind: 'note', id: 'Work/Plan.md' }],
    ['Only', '', { kind: 'note', id: 'Inbox/Only.md' }],
    ['Idea', 'Notes', { kind: 'note', id: 'Idea.md' }],
    ['Projects', '', { kind: 'folder', id: 'Projects' }],
    ['Missing/Plan', '', { kind: 'missing', id: 'Missing/Plan.md' }],
  ])('%j with default folder %j', (title, folder, target) => {
    expect(resolveLink(title, files, folder)).toEqual(target);
  });
});

describe('link display', () => {
  const context = (mode: LinkDisplayContext['mode'], ids: string[]): LinkDisplayContext => ({
    mode,
    fileIds: ids,
    dateFormat: 'yyyy/MM/dd',
    weekStartsOn: 1,
    today: new Date(2026, 2, 10),
  });

  it.each([
    ['full', 'Work/Plan', ['Work/Plan.md'], 'Work/Plan'],
    ['shortest', 'Work/Plan', ['Work/Plan.md'], 'Plan'],
    ['shortest', 'Work/Plan', ['Work/Plan.md', 'Home/Plan.md'], 'Work/Plan'],
    ['shortest', 'A/Work/Plan', ['A/Work/Plan.md', 'B/Work/Plan.md'], 'A/Work/Plan'],
    ['shortest', 'A/Work/Plan', ['A/Work/Plan.md', 'B/Home/Plan.md'], 'Work/Plan'],
    ['name-only', 'Work/Plan', ['Work/Plan.md'], 'Plan'],
    ['name-only', 'Work/Plan#Next', ['Work/Plan.md'], 'Plan › Next'],
    ['full', 'Work/Plan#Next|the plan', ['Work/Plan.md'], 'the plan'],
  ] as const)('%s shows %j as %j', (mode, title, ids, shown) => {
    const resolved = parseLinkText(title).note + '.md';
    expect(linkDisplayName(title, resolved, context(mode, [...ids]))).toBe(shown);
  });

  it.each([
    ['Daily/2026-03-09', 'Daily/2026-03-09.md', '2026/03/09'],
    ['Daily/Weekly/2026-W11', 'Daily/Weekly/2026-W11.md', 'Week 11 (Mar 9 - Mar 15)'],
    ['.vellaris/inbox/INB-7', '.vellaris/inbox/INB-7.md', 'INB-7'],
    ['Daily/2026-03-09', null, 'Daily/2026-03-09'],
  ])('names %j resolved to %j as %j', (title, resolved, shown) => {
    expect(linkDisplayName(title, resolved, context('full', []))).toBe(shown);
  });
});

describe('new-note titles', () => {
  it.each([
    ['Plan', null],
    ['Projects/Plan', null],
    ['   ', 'No text'],
    ['x'.repeat(151), 'Title too long (max 150 characters)'],
    ['a\nb', 'Title spans multiple lines'],
    ['a//b', 'Empty path segment (double slashes or leading/trailing slashes)'],
    ['/a', 'Empty path segment (double slashes or leading/trailing slashes)'],
    ['a/', 'Empty path segment (double slashes or leading/trailing slashes)'],
    ['a/b:c', 'Invalid characters in path segment: "b:c"'],
    ['../x', 'Invalid characters in path segment: ".."'],
  ])('%j: %j', (title, reason) => {
    expect(newNoteTitleError(title)).toBe(reason);
  });

  it.each([
    ['Plan', true],
    ['Projects/Plan', true],
    ['Projects/ Plan', false],
    ['a*b', false],
    ['a//b', false],
    ['', false],
  ])('typed name %j is valid: %s', (note, valid) => {
    expect(typedNoteNameValid(note)).toBe(valid);
  });
});

describe('completion', () => {
  it.each([
    ['Pla', { kind: 'note', query: 'Pla' }],
    ['Plan]]', { kind: 'note', query: 'Plan' }],
    ['Plan#Ne', { kind: 'heading', note: 'Plan', heading: 'Ne', alias: null }],
    ['Plan|the plan#Ne', { kind: 'heading', note: 'Plan', heading: 'Ne', alias: 'the plan' }],
    ['Plan|the plan', { kind: 'alias', note: 'Plan', alias: 'the plan' }],
    ['Plan#Ne|x', { kind: 'alias', note: 'Plan#Ne', alias: 'x' }],
  ])('%j reads as %j', (query, mode) => {
    expect(completionMode(query)).toEqual(mode);
  });

  const today = new Date(2026, 2, 10);
  it.each<[string, string[], { id: string; label: string }[]]>([
    ['w3', [], [{ id: 'Daily/Weekly/2027-W3.md', label: 'Week 3, 2027' }]],
    ['w3', ['Daily/Weekly/2027-W3.md'], []],
    ['tomorrow', [], [{ id: 'Daily/2026-03-11.md', label: '2026-03-11' }]],
    ['to', [], []],
  ])('%j with %j existing offers %j', (query, existing, entries) => {
    expect(datedEntries(query, today, 1, (id) => existing.includes(id), 'yyyy-MM-dd')).toEqual(
      entries,
    );
  });

  it('drops the oldest cache entry first', () => {
    const cache = new BoundedCache<number>(2);
    cache.set('a', 1);
    cache.set('b', 2);
    cache.set('c', 3);
    expect([cache.has('a'), cache.get('b'), cache.get('c')]).toEqual([false, 2, 3]);
  });
});

describe('note candidates', () => {
  const rows = [
    file('.files/report.pdf'),
    file('Daily/2026-03-09.md'),
    file('Plan.md'),
    file('Projects/Plan.md'),
    file('pictures/plan.png'),
    file('Daily/Weekly/2026-W11.md'),
    file('Current.md'),
  ];
  const context = {
    exclude: 'Current.md',
    recent: ['Daily/2026-03-09.md', 'Gone.md', 'Plan.md'],
    today: new Date(2026, 2, 10),
    weekStartsOn: 1 as const,
    dateFormat: 'yyyy-MM-dd',
  };
  const labels = (query: string) => noteCandidates(query, rows, context).map((each) => each.label);

  it.each([
    [
      '',
      ['2026-03-09', 'Plan', 'Projects/Plan', 'Week 11 (Mar 9 - Mar 15)', 'plan.png', 'report.pdf'],
    ],
    ['plan', ['Plan', 'Projects/Plan', 'plan.png']],
    ['week 11', ['Week 11 (Mar 9 - Mar 15)']],
    ['current', []],
  ])('%j lists %j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });
});

describe('typed links and collapse-all', () => {
  it.each([
    ['Plan', true],
    ['Projects/Plan#Next|p', true],
    ['Plan#', false],
    ['#Heading', false],
    ['a//b', false],
    [' Plan', true],
    ['Plan/ x', false],
  ])('[[%s]] converts: %s', (text, converts) => {
    expect(typedLinkValid(text)).toBe(converts);
  });

  it('collapses each heading not inside an already collapsed section', () => {
    const levels = [2, 3, 1, 2, 1, 3].map((level, i) => ({ level, id: `h${i}` }));
    expect(collapseAllIds(levels)).toEqual(['h0', 'h2', 'h4']);
  });
});
