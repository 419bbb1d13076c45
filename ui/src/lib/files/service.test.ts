import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { MemoryHost, installHost } from '@/host';
import { switchDatabaseWorkspace } from '@/lib/db';
import { dropDatabaseObject } from '@/lib/db/database';
import type { WorkspaceDatabase } from '@/lib/db';
import type { RootState } from '@/lib/store/rootReducer';

import { DESTINATION_NOT_SAVED, appendToNote } from './append';
import { importDroppedMarkdown } from './drops';
import { MOVE_INTO_OWN_CHILD, moveFolder, renameFile } from './operations';
import { configureFileService, resetFileService } from './ports';
import { saveNote, updateReferences } from './save';

const ROOT = '/ws';
let ws: string;
let db: WorkspaceDatabase;
let host: MemoryHost;
/** The workspace's files as the stand-in back end keeps them: id → text. */
let disk: Map<string, string>;
let notices: string[];
let refuseSaves: Set<string>;

function split(text: string): { frontmatter: string | null; body: string } {
  const match = /^---\n([\s\S]*?)\n---\n\n?/.exec(text);
  return match
    ? { frontmatter: match[1]!, body: text.slice(match[0].length) }
    : { frontmatter: null, body: text };
}

const ts = (id: string) => ({ id, modified: 5, modified_nanos: 0, size: 1, created: 1 });
const content = (body: string) => ({
  links: [],
  tasks: [],
  tags: [],
  category: 'notes',
  markdown: body,
});

beforeEach(() => {
  ws = crypto.randomUUID();
  db = switchDatabaseWorkspace(ws)!;
  disk = new Map();
  notices = [];
  refuseSaves = new Set();
  host = new MemoryHost()
    .handle('read_and_extract', ({ id }) => {
      const text = disk.get(String(id));
      if (text === undefined) throw 'No such file or directory';
      const { frontmatter, body } = split(text);
      return [content(body), { frontmatter }, ts(String(id))];
    })
    .handle('save_and_extract', ({ id, markdown }) => {
      if (refuseSaves.has(String(id))) throw 'Permission denied';
      disk.set(String(id), String(markdown));
      const { frontmatter, body } = split(String(markdown));
      return [
        { ...content(body), tags: ['inline'], name: String(id), renamed_headings: [] },
        { frontmatter },
        ts(String(id)),
      ];
    })
    .handle('rewrite_wikilink_references', ({ content: text, oldLink, newLink }) =>
      String(text).replaceAll(String(oldLink), String(newLink)),
    )
    .handle('text_search', ({ query }) =>
      [...disk]
        .filter(([, text]) => text.toLowerCase().includes(String(query).toLowerCase()))
        .map(([id]) => ({ id, category: 'notes', total: 1 })),
    )
    .handle('note_file_fingerprint', ({ id }) => (disk.has(String(id)) ? ts(String(id)) : null));
  installHost(host.window('main'));
  const state = {
    config: { lastUsedWorkspace: ws },
    workspace: {
      [ws]: { uuid: ws, name: 'W', path: ROOT, settings: {}, recentlySearched: [], files: [] },
    },
  } as unknown as RootState;
  configureFileService({
    getState: () => state,
    notices: { success: () => undefined, error: (text) => notices.push(text) },
  });
});

afterEach(async () => {
  resetFileService();
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

describe('the reference update', () => {
  it('rewrites the notes it can and counts the one it cannot in one notice', async () => {
    disk.set('a.md', 'See [[Plan]].');
    disk.set('b.md', 'Also [[Plan]] here.');
    disk.set('c.md', '---\nrelated: "[[Plan]]"\n---\n\nNothing here.');
    refuseSaves.add('b.md');

    const result = await updateReferences('[[Plan]]', '[[Roadmap]]');

    expect(result).toEqual({ rewritten: ['a.md', 'c.md'], failed: ['b.md'] });
    expect(disk.get('a.md')).toBe('See [[Roadmap]].');
    expect(disk.get('b.md')).toBe('Also [[Plan]] here.');
    expect(disk.get('c.md')).toBe('---\nrelated: "[[Roadmap]]"\n---\n\nNothing here.');
    expect(notices).toEqual([
      'Failed to update 1 reference - the note may be open elsewhere or unwritable',
    ]);
    expect(host.callsOf('text_search')[0]!.args).toEqual({
      rootDir: ROOT,
      query: '[[Plan',
      caseSensitive: false,
      matchWhole: false,
      useRegex: false,
    });
  });

  it('skips unchanged notes, counts vanished ones and stops once aborted', async () => {
    disk.set('a.md', 'nothing');
    const controller = new AbortController();
    const first = await updateReferences('[[Plan]]', '[[Roadmap]]', { ids: ['a.md', 'gone.md'] });
    expect(first).toEqual({ rewritten: [], failed: ['gone.md'] });
    expect(notices).toEqual([
      'Failed to update 1 reference - the note may be open elsewhere or unwritable',
    ]);
    expect(host.callsOf('save_and_extract')).toHaveLength(0);

    controller.abort();
    disk.set('b.md', '[[Plan]]');
    const second = await updateReferences('[[Plan]]', '[[Roadmap]]', {
      ids: ['b.md'],
      signal: controller.signal,
    });
    expect(second.rewritten).toEqual([]);
    expect(disk.get('b.md')).toBe('[[Plan]]');
  });
});

describe('saving', () => {
  it('refreshes an inbox note’s updated_at, keeps broken frontmatter, stores merged tags', async () => {
    const now = new Date('2026-03-04T09:05:07.000Z');
    await saveNote('.vellaris/inbox/1.md', 'Call Bob', {
      frontmatter: 'done: false\nupdated_at: old\ntags: [work]',
      now,
    });
    expect(disk.get('.vellaris/inbox/1.md')).toBe(
      '---\ndone: false\nupdated_at: 2026-03-04T09:05:07.000Z\ntags:\n  - work\n---\n\nCall Bob',
    );
    expect((await db.metadata.get('.vellaris/inbox/1.md'))?.tags).toEqual(['inline', 'work']);

    await saveNote('.vellaris/inbox/2.md', 'x', { frontmatter: 'title: [broken', now });
    expect(disk.get('.vellaris/inbox/2.md')).toBe('---\ntitle: [broken\n---\n\nx');

    await saveNote('notes/3.md', 'y', { frontmatter: 'updated_at: old', now });
    expect(disk.get('notes/3.md')).toBe('---\nupdated_at: old\n---\n\ny');
    expect(host.appEvents.map((event) => event.event)).toContain(
      'vellaris-cross-window-file-saved',
    );
  });

  it('reports a failed save with the back end’s text', async () => {
    refuseSaves.add('a.md');
    expect(await saveNote('a.md', 'x')).toBeUndefined();
    expect(notices).toEqual(['Failed to save changes - Permission denied']);
    await expect(saveNote('a.md', 'x', { throwErrors: true })).rejects.toThrow('Permission denied');
  });
});

describe('operations refused before any command', () => {
  it('renaming a note to its own name sends nothing', async () => {
    expect(await renameFile('Projects/Plan.md', 'Plan.md')).toEqual({ ok: true, value: null });
    expect(host.calls.filter((call) => !call.name.startsWith('plugin:'))).toEqual([]);
  });

  it.each([
    { source: 'X', target: 'X/Y' },
    { source: 'X', target: 'X' },
    { source: 'A/X', target: 'A/X/Y/Z' },
  ])('moving $source into $target is refused', async ({ source, target }) => {
    expect(await moveFolder(source, target)).toEqual({ ok: false, error: MOVE_INTO_OWN_CHILD });
    expect(notices).toEqual([MOVE_INTO_OWN_CHILD]);
    expect(host.callsOf('move_folder')).toEqual([]);
  });
});

describe('appending', () => {
  it('creates a missing note when allowed, and appends after trimmed text', async () => {
    await appendToNote('Daily/2026-03-04.md', '  text ', { allowCreate: true });
    expect(disk.get('Daily/2026-03-04.md')).toBe('text\n');
    expect((await db.file.get('Daily/2026-03-04.md'))?.category).toBe('notes');

    await appendToNote('Daily/2026-03-04.md', 'more');
    expect(disk.get('Daily/2026-03-04.md')).toBe('text\n\nmore\n');
  });

  it('keeps the frontmatter, refuses a missing note without creating, reports a failed save', async () => {
    disk.set('n.md', '---\na: 1\n---\n\nBody  \n');
    await appendToNote('n.md', 'End');
    expect(disk.get('n.md')).toBe('---\na: 1\n---\n\nBody\n\nEnd\n');

    await expect(appendToNote('missing.md', 'x')).rejects.toThrow('No such file or directory');
    refuseSaves.add('n.md');
    await expect(appendToNote('n.md', 'x')).rejects.toThrow(DESTINATION_NOT_SAVED);
  });
});

describe('Markdown files dropped on the tree', () => {
  it('imports the same set on the same folder once within 500 ms', async () => {
    host.handle('copy_markdown_file_to_workspace', ({ fileName, targetDir }) => {
      const id = `${String(targetDir)}/${String(fileName)}.md`;
      return [
        { id, name: `${String(fileName)}.md`, file_type: 'file', category: 'notes' },
        ts(id),
        content(''),
        { frontmatter: null },
      ];
    });
    const files = ['a.md', 'b.md', 'c.md'].map((name) => new File(['# ' + name], name));
    let clock = 1000;
    const now = () => clock;
    const [first, again] = await Promise.all([
      importDroppedMarkdown(files, 'Inbox', now),
      importDroppedMarkdown([...files].reverse(), 'Inbox', now),
    ]);
    expect(first.ids).toEqual(['Inbox/a.md', 'Inbox/b.md', 'Inbox/c.md']);
    expect(again.handled).toBe(false);
    clock += 499;
    expect((await importDroppedMarkdown(files, 'Inbox', now)).handled).toBe(false);
    expect((await importDroppedMarkdown(files, 'Other', now)).handled).toBe(true);
    clock += 2;
    expect((await importDroppedMarkdown(files, 'Inbox', now)).handled).toBe(true);
    expect(host.callsOf('copy_markdown_file_to_workspace')).toHaveLength(9);
    expect(host.callsOf('copy_markdown_file_to_workspace')[0]!.args.fileContent).toEqual([
      ...new TextEncoder().encode('# a.md'),
    ]);
  });
});
