import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it } from 'vitest';

import { installHost, MemoryHost } from '@/host';
import type { SaveNoteOptions } from '@/lib/files';

import { isFrontmatterWritePending, updateFrontmatter, waitForFrontmatterWrites } from './update';
import { loadFrontmatter } from './yaml';

const WS = 'ws-1';
const ROOT = '/notes';

/** The workspace's notes, read through the host and written by the save function. */
let files: Map<string, { frontmatter: string; body: string }>;
let writes: string[];

beforeEach(() => {
  files = new Map();
  writes = [];
  const host = new MemoryHost();
  host.handle('read_and_extract', (args) => {
    const note = files.get(args.id as string);
    if (!note) throw new Error('No such file');
    // As the back end extracts it: the blank line after the block starts the body.
    const markdown = note.frontmatter ? `\n${note.body}` : note.body;
    return [{ markdown }, { frontmatter: note.frontmatter || null }, {}];
  });
  host.handle('check_naked_path_file_exists', (args) =>
    files.has(String(args.path).slice(ROOT.length + 1)),
  );
  installHost(host.window('main'));
});

async function save(id: string, markdown: string, options: SaveNoteOptions) {
  // A slow disk, so that updates issued together would overlap without the queue.
  await new Promise((resolve) => setTimeout(resolve, 5));
  const frontmatter = options.frontmatter ?? '';
  writes.push(id);
  files.set(id, { frontmatter, body: markdown });
  return { markdown, frontmatter };
}

const update = (noteId: string, data: Record<string, unknown>, extra = {}) =>
  updateFrontmatter({
    workspaceId: WS,
    noteId,
    workspacePath: ROOT,
    customExtensions: [],
    data,
    save,
    ...extra,
  });

describe('updating frontmatter', () => {
  it.each([
    {
      name: 'a merge keeps the other keys',
      before: 'status: open\ntags:\n  - a',
      data: { status: 'done' },
      extra: {},
      after: { status: 'done', tags: ['a'] },
    },
    {
      name: 'replace keeps only what is given',
      before: 'status: open\ntags:\n  - a',
      data: { status: 'done' },
      extra: { replace: true },
      after: { status: 'done' },
    },
    {
      name: 'under keeps the note’s own values',
      before: 'status: open',
      data: { status: 'draft', kind: 'meeting' },
      extra: { under: true },
      after: { status: 'open', kind: 'meeting' },
    },
  ])('$name', async ({ before, data, extra, after }) => {
    files.set('a.md', { frontmatter: before, body: 'Body\n' });
    await update('a.md', data, extra);
    expect(loadFrontmatter(files.get('a.md')!.frontmatter)).toEqual(after);
    expect(files.get('a.md')!.body).toBe('Body\n');
  });

  it('writes a note of only "__" keys without a block', async () => {
    files.set('a.md', { frontmatter: 'title: A', body: 'Body' });
    await update('a.md', { __temp: true }, { replace: true });
    expect(files.get('a.md')).toEqual({ frontmatter: '', body: 'Body' });
  });

  it.each([
    { name: 'YAML that does not parse', before: 'title: [broken' },
    { name: 'a list', before: '- a\n- b' },
  ])('refuses to merge over $name and leaves the text as it was', async ({ before }) => {
    files.set('a.md', { frontmatter: before, body: 'Body' });
    await expect(update('a.md', { pinned: true })).rejects.toThrow();
    expect(files.get('a.md')).toEqual({ frontmatter: before, body: 'Body' });
    expect(writes).toEqual([]);
  });

  it('lets replace write over a broken block', async () => {
    files.set('a.md', { frontmatter: 'title: [broken', body: 'Body' });
    await update('a.md', { title: 'mended' }, { replace: true });
    expect(files.get('a.md')!.frontmatter).toBe('title: mended');
  });

  it('uses the given body, and an empty one for a note that is not there yet', async () => {
    files.set('a.md', { frontmatter: '', body: 'Old' });
    await update('a.md', { k: 1 }, { body: 'New' });
    expect(files.get('a.md')!.body).toBe('New');
    await update('b.md', { k: 2 }, { createOnSave: true });
    expect(files.get('b.md')).toEqual({ frontmatter: 'k: 2', body: '' });
  });

  it('runs the updates of one note one after another, each over the last', async () => {
    files.set('a.md', { frontmatter: 'title: A', body: 'Body' });
    const first = update('a.md', { status: 'open' });
    const second = update('a.md', { priority: 'high' });
    expect(isFrontmatterWritePending(WS, 'a.md')).toBe(true);
    await Promise.all([first, second, waitForFrontmatterWrites(WS, 'a.md')]);
    expect(loadFrontmatter(files.get('a.md')!.frontmatter)).toEqual({
      title: 'A',
      status: 'open',
      priority: 'high',
    });
    expect(isFrontmatterWritePending(WS, 'a.md')).toBe(false);
  });

  it('goes on after a failed update', async () => {
    files.set('a.md', { frontmatter: 'title: [broken', body: 'Body' });
    const failed = update('a.md', { status: 'open' });
    const mended = update('a.md', { title: 'A' }, { replace: true });
    await expect(failed).rejects.toThrow();
    await mended;
    await waitForFrontmatterWrites(WS, 'a.md');
    expect(files.get('a.md')!.frontmatter).toBe('title: A');
    expect(isFrontmatterWritePending(WS, 'a.md')).toBe(false);
  });
});
