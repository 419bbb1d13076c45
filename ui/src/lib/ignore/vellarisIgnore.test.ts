import { QueryClient } from '@tanstack/react-query';
import { beforeEach, describe, expect, it } from 'vitest';

import { MemoryHost, installHost } from '@/host';

import {
  isIgnoredBy,
  parseVellarisIgnore,
  readVellarisIgnore,
  semanticSearchExclusions,
  vellarisIgnoreKey,
  vellarisIgnoreText,
  writeVellarisIgnore,
} from '.';

describe('reading the ignore file', () => {
  it.each([
    {
      case: 'a comment, a backslashed path with a leading slash, its twin and a blank line',
      text: '# old stuff\n/Projects\\Old\nProjects/Old\n\n',
      entries: ['Projects/Old'],
    },
    { case: 'CR LF line ends and padding', text: '  a.md  \r\nb/\r\n', entries: ['a.md', 'b/'] },
    { case: 'only slashes', text: '///\n\\\n', entries: [] },
    { case: 'a "#" inside a line', text: 'x#y.md\n #note\n', entries: ['x#y.md'] },
    { case: 'nothing', text: '', entries: [] },
  ])('$case', ({ text, entries }) => {
    expect(parseVellarisIgnore(text)).toEqual(entries);
  });
});

describe('matching', () => {
  const entries = parseVellarisIgnore('# old stuff\n/Projects\\Old\nProjects/Old\n\nDrafts/\n');
  it.each([
    { path: 'Projects/Old/a.md', ignored: true },
    { path: 'Projects/Old', ignored: true },
    { path: '/Projects\\Old\\deep\\b.md', ignored: true },
    { path: 'Projects/Older.md', ignored: false },
    { path: 'Projects/Old.md', ignored: false },
    { path: 'Drafts/x.md', ignored: true },
    { path: 'Drafts', ignored: false },
    { path: '', ignored: false },
  ])('$path', ({ path, ignored }) => {
    expect(isIgnoredBy(path, entries)).toBe(ignored);
  });

  it('gives the semantic search ids without and prefixes with a final slash', () => {
    expect(semanticSearchExclusions(['Drafts/', '/a.md', 'Drafts'])).toEqual({
      excludedFileIds: ['Drafts', 'a.md'],
      excludedPathPrefixes: ['Drafts/', 'a.md/'],
    });
  });
});

describe('writing the ignore file', () => {
  let host: MemoryHost;
  let disk: string;
  beforeEach(() => {
    disk = '# mine\nkept.md\n';
    host = new MemoryHost()
      .handle('read_vellaris_ignore', () => disk)
      .handle('write_vellaris_ignore', ({ contents }) => {
        disk = String(contents);
        return null;
      });
    installHost(host.window('main'));
  });

  it.each([
    { entries: ['/a\\b', 'a/b', ' c.md '], text: 'a/b\nc.md\n' },
    { entries: [], text: '' },
    { entries: ['/', '  '], text: '' },
  ])('writes $text for $entries and caches what it wrote', async ({ entries, text }) => {
    const client = new QueryClient();
    const written = await writeVellarisIgnore(client, '/ws', entries);
    expect(vellarisIgnoreText(entries)).toBe(text);
    expect(host.callsOf('write_vellaris_ignore').map((call) => call.args)).toEqual([
      { workspacePath: '/ws', contents: text },
    ]);
    expect(client.getQueryData(vellarisIgnoreKey('/ws'))).toEqual(written);
    expect(await readVellarisIgnore('/ws')).toEqual(written);
  });

  it('reads an unreadable file as no entries and writes nothing', async () => {
    host.handle('read_vellaris_ignore', () => {
      throw 'stream did not contain valid UTF-8';
    });
    expect(await readVellarisIgnore('/ws')).toEqual([]);
    expect(host.callsOf('write_vellaris_ignore')).toEqual([]);
  });
});
