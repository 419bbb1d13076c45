import { compressToBase64 } from 'lz-string';
import { describe, expect, it } from 'vitest';

import { callbackUrl, errorCallbackUrl } from './callback';
import { dailyTarget } from './daily';
import { LinkGate } from './gate';
import { mergeLinkText } from './merge';
import {
  createLinkNoteId,
  isSafeLinkNoteId,
  openLinkNoteId,
  parseDeepLink,
  writeOptionsOf,
} from './url';

describe('parseDeepLink', () => {
  const packed = compressToBase64('# Packed\n\nwith + and / ✓');

  it.each([
    {
      url: 'vellaris://open?path=Projects/Plan',
      action: 'open',
      params: { path: 'Projects/Plan' },
    },
    { url: 'vellaris-staging://search', action: 'search', params: {} },
    {
      url: 'vellaris://x-callback-url/create?action=daily&date=today',
      action: 'daily',
      params: { action: 'daily', date: 'today' },
    },
    { url: 'vellaris://create/?content=a%20b#frag', action: 'create', params: { content: 'a b' } },
    {
      url: `vellaris://create?content=plain&compressedContent=${encodeURIComponent(packed)}`,
      action: 'create',
      params: { content: '# Packed\n\nwith + and / ✓' },
    },
    // Left unencoded, the Base64 '+' reaches us as a space.
    {
      url: `vellaris://create?compressedContent=${packed.replaceAll('/', '%2F')}`,
      action: 'create',
      params: { content: '# Packed\n\nwith + and / ✓' },
    },
    {
      url: 'vellaris://create?content=kept&compressedContent=%%%not-base64',
      action: 'create',
      params: { content: '' },
    },
    { url: 'vellaris://create?compressedContent=', action: 'create', params: { content: '' } },
  ])('$url', ({ url, action, params }) => {
    const link = parseDeepLink(url);
    expect(link.action).toBe(action);
    expect(link.params).toEqual(params);
  });

  it('takes the x-callback targets', () => {
    const link = parseDeepLink(
      'vellaris://getCurrentNote?x-success=app%3A%2F%2Fok%3Fa%3D1&x-error=app%3A%2F%2Ffail',
    );
    expect(link.xSuccess).toBe('app://ok?a=1');
    expect(link.xError).toBe('app://fail');
    expect(parseDeepLink('vellaris://open?path=a').xSuccess).toBeNull();
  });

  it('refuses other schemes with the scheme text', () => {
    for (const url of ['https://example.com', 'vellaris:open', 'VELLARIS://open', '']) {
      expect(() => parseDeepLink(url)).toThrow(
        'Invalid deep link format. URL must start with vellaris:// or vellaris-staging://',
      );
    }
  });
});

describe('write options', () => {
  it.each([
    { query: {}, fresh: false, position: 'bottom', separator: '\n\n', openAfter: true },
    { query: { fresh: 'true' }, fresh: true },
    { query: { fresh: 'yes' }, fresh: false },
    { query: { append: 'false' }, fresh: true },
    { query: { append: 'true' }, fresh: false },
    { query: { position: 'top' }, position: 'top' },
    { query: { position: 'middle' }, position: 'top' },
    { query: { position: 'bottom' }, position: 'bottom' },
    { query: { separator: '\n---\n' }, separator: '\n---\n' },
    { query: { separator: '' }, separator: '' },
    { query: { openAfter: 'false' }, openAfter: false },
    { query: { openAfter: '0' }, openAfter: true },
  ])('$query', ({ query, ...want }) => {
    expect(writeOptionsOf(query as Record<string, string>)).toMatchObject(want);
  });

  it('names the notes of open and create links', () => {
    expect(openLinkNoteId('Projects/Plan')).toBe('Projects/Plan.md');
    expect(openLinkNoteId('Projects/data.csv')).toBe('Projects/data.csv');
    expect(createLinkNoteId('Idea', ['csv'])).toBe('Idea.md');
    expect(createLinkNoteId('Idea.md', ['csv'])).toBe('Idea.md');
    expect(createLinkNoteId('table.CSV', ['csv'])).toBe('table.CSV');
    expect(createLinkNoteId('v1.2 notes', ['csv'])).toBe('v1.2 notes.md');
    expect(createLinkNoteId('script.sh', ['csv'])).toBe('script.sh.md');
  });
});

describe('isSafeLinkNoteId', () => {
  it.each([
    { id: 'Idea.md', safe: true },
    { id: 'Projects/2026/Plan.md', safe: true },
    { id: '..md', safe: true },
    { id: '../escape.md', safe: false },
    { id: 'a/../../escape.md', safe: false },
    { id: './a.md', safe: false },
    { id: '/etc/passwd.md', safe: false },
    { id: 'C:/Windows/x.md', safe: false },
    { id: 'a\\..\\b.md', safe: false },
    { id: 'a//b.md', safe: false },
    { id: 'a\u0000b.md', safe: false },
    { id: '', safe: false },
  ])('$id', ({ id, safe }) => {
    expect(isSafeLinkNoteId(id)).toBe(safe);
  });
});

describe('dailyTarget', () => {
  // Wednesday of ISO week 11 of 2026.
  const now = new Date('2026-03-11T12:00:00');

  it.each([
    { value: '2026-W5', id: 'Daily/Weekly/2026-W5.md', label: '2026-W5' },
    { value: '2026-w05', id: 'Daily/Weekly/2026-W5.md', label: '2026-W5' },
    { value: '2026-W53', id: 'Daily/Weekly/2026-W53.md', label: '2026-W53' },
    { value: 'this week', label: '2026-W11' },
    { value: 'Current Week', label: '2026-W11' },
    { value: 'last week', label: '2026-W10' },
    { value: 'previous week', label: '2026-W10' },
    { value: 'next week', label: '2026-W12' },
    { value: '3 weeks ago', label: '2026-W8' },
    { value: '1week ago', label: '2026-W10' },
    { value: 'in 2 weeks', label: '2026-W13' },
    { value: 'in2weeks', label: '2026-W13' },
    { value: '11 weeks ago', label: '2025-W52' },
  ])('week $value', ({ value, ...want }) => {
    expect(dailyTarget(value, now, 1)).toMatchObject({ kind: 'week', ...want });
  });

  it('counts weeks from the workspace first day', () => {
    // Saturday 14 March: week 11 from Monday, week 10 from Sunday (1 is from 4 January).
    const saturday = new Date('2026-03-14T12:00:00');
    expect(dailyTarget('this week', saturday, 1).label).toBe('2026-W11');
    expect(dailyTarget('this week', saturday, 0).label).toBe('2026-W10');
  });

  it.each([
    // The casual parser reads "next friday" as the Friday of next week.
    { value: 'next friday', id: 'Daily/2026-03-20.md', label: '2026-03-20' },
    { value: 'today', id: 'Daily/2026-03-11.md', label: '2026-03-11' },
    { value: 'yesterday', id: 'Daily/2026-03-10.md', label: '2026-03-10' },
    { value: '2026-03-09', id: 'Daily/2026-03-09.md', label: '2026-03-09' },
  ])('day $value', ({ value, ...want }) => {
    expect(dailyTarget(value, now, 1)).toEqual({ kind: 'date', ...want });
  });

  it.each(['nonsense', '', '2026-W54', '2026-W0', '2026-13-45'])('"%s" is no date', (value) => {
    expect(() => dailyTarget(value, now, 1)).toThrow('Invalid date');
  });
});

describe('mergeLinkText', () => {
  const plain = { frontmatter: null, body: 'Old line\n\n\n' };
  const withFm = { frontmatter: 'tags: [a]', body: '\n\nOld line\n' };

  it.each([
    { note: plain, position: 'bottom', sep: '\n\n', want: 'Old line\n\nNew' },
    { note: plain, position: 'top', sep: '\n\n', want: 'New\n\nOld line\n\n\n' },
    {
      note: withFm,
      position: 'bottom',
      sep: '\n\n',
      want: '---\ntags: [a]\n---\n\n\nOld line\n\nNew',
    },
    { note: withFm, position: 'top', sep: '\n\n', want: '---\ntags: [a]\n---\nNew\n\nOld line\n' },
    { note: plain, position: 'bottom', sep: '\n---\n', want: 'Old line\n---\nNew' },
    { note: withFm, position: 'top', sep: ' | ', want: '---\ntags: [a]\n---\nNew | Old line\n' },
    { note: { frontmatter: null, body: '' }, position: 'bottom', sep: '\n\n', want: '\n\nNew' },
  ] as const)('$position of $note.body with "$sep"', ({ note, position, sep, want }) => {
    expect(mergeLinkText(note, 'New', position, sep)).toBe(want);
  });
});

describe('callbackUrl', () => {
  it.each([
    { target: 'app://done', data: { a: 'x y', b: 1 }, want: 'app://done?a=x%20y&b=1' },
    {
      target: 'app://done?from=v',
      data: { path: 'A/B.md' },
      want: 'app://done?from=v&path=A%2FB.md',
    },
    {
      target: 'app://done',
      data: { kept: '', gone: null, absent: undefined },
      want: 'app://done?kept=',
    },
    { target: 'app://done', data: { 'k&=': 'v&=' }, want: 'app://done?k%26%3D=v%26%3D' },
    { target: 'app://done', data: {}, want: 'app://done' },
  ])('$target with $data', ({ target, data, want }) => {
    expect(callbackUrl(target, data)).toBe(want);
  });

  it('gives an error its code and message, or the defaults', () => {
    expect(errorCallbackUrl('app://e', 'invalid_date', 'Invalid date')).toBe(
      'app://e?errorCode=invalid_date&errorMessage=Invalid%20date',
    );
    expect(errorCallbackUrl('app://e?x=1', undefined, '')).toBe(
      'app://e?x=1&errorCode=error&errorMessage=An%20error%20occurred',
    );
  });
});

describe('LinkGate', () => {
  it('takes a burst once and a later link again', () => {
    const gate = new LinkGate();
    const link = 'vellaris://open?path=a';
    expect(gate.accept(link, 10_000)).toBe('accepted');
    expect(gate.accept(link, 10_500)).toBe('dropped');
    expect(gate.accept('vellaris://open?path=b', 10_999)).toBe('dropped');
    expect(gate.accept(link, 11_000)).toBe('accepted');
  });

  it('ignores file links without holding back the next link', () => {
    const gate = new LinkGate();
    expect(gate.accept('file:///home/me/note.md', 0)).toBe('ignored');
    expect(gate.accept('vellaris://open?path=a', 1)).toBe('accepted');
    expect(gate.accept('file:///home/me/note.md', 2)).toBe('ignored');
  });
});
