// @vitest-environment jsdom
import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MemoryHost, installHost } from '@/host';
import type { WorkspaceChange } from '@/host';
import { createQueryClient, switchDatabaseWorkspace, syncFolderConfigs } from '@/lib/db';
import { FOLDER_CONFIG_RETRIES } from '@/lib/db/folderConfigs';
import { dropDatabaseObject } from '@/lib/db/database';
import type { WorkspaceDatabase } from '@/lib/db';
import {
  EXTERNAL_FILE_UPDATE,
  configureFileService,
  markWriting,
  resetFileService,
} from '@/lib/files';
import { cachedContent, setCachedContent } from '@/lib/files/contentCache';
import { shownNotices } from '@/lib/notices';
import { createOrActivateTab, initializeWorkspace } from '@/lib/panes/layoutService';
import { SET_WORKSPACE_SYNCED_MTIME } from '@/lib/store/actions';
import type { RootState } from '@/lib/store/rootReducer';

import { loadNoteContent, writeBackNote } from './noteContent';
import { readNoteRows } from '@/lib/db';
import { UNWATCHED_FOLDERS_TITLE, WorkspaceSync, forgetOpenedWorkspaces } from './workspaceSync';

const ROOT = '/ws';
let ws: string;
let db: WorkspaceDatabase;
let host: MemoryHost;
/** The workspace folder as the stand-in back end sees it: note id → text and time. */
let disk: Map<string, { text: string; modified: number }>;
let folders: Set<string>;
let dirMtime: number;
let folderExists: boolean;
let failBatches: boolean;
let failingMeta: Set<string>;
let state: { config: { lastUsedWorkspace: string; workspaceSyncedMtime: Record<string, number> } };
let dispatched: { type: string }[];

const categoryOf = (id: string) =>
  id.startsWith('Daily/Weekly/')
    ? 'weekly'
    : id.startsWith('Daily/')
      ? 'daily'
      : id.startsWith('.templates/')
        ? 'templates'
        : id.startsWith('.attachments/')
          ? 'attachments'
          : id.startsWith('.files/')
            ? 'files'
            : id.startsWith('.vellaris/inbox/')
              ? 'inbox'
              : 'notes';
const parentOf = (id: string) => (id.includes('/') ? id.slice(0, id.lastIndexOf('/')) : '');
const nameOf = (id: string) => id.slice(id.lastIndexOf('/') + 1);
const entry = (id: string, type = 'file') => ({
  id,
  name: nameOf(id),
  file_type: type,
  category: categoryOf(id),
});
function ts(id: string) {
  const file = disk.get(id)!;
  return { id, modified: file.modified, modified_nanos: 0, size: file.text.length, created: 1 };
}
const extraction = (id: string) => ({
  links: [],
  tasks: { complete: 0, incomplete: 0 },
  tags: [],
  category: categoryOf(id),
  markdown: disk.get(id)!.text,
});
const relative = (path: string) => (path === ROOT ? '' : path.slice(ROOT.length + 1));

function write(id: string, text: string, modified = 10) {
  disk.set(id, { text, modified });
}

beforeEach(() => {
  ws = crypto.randomUUID();
  db = switchDatabaseWorkspace(ws)!;
  createQueryClient();
  forgetOpenedWorkspaces();
  disk = new Map();
  folders = new Set();
  dirMtime = 100;
  folderExists = true;
  failBatches = false;
  failingMeta = new Set();
  dispatched = [];
  host = new MemoryHost()
    .handle('note_file_fingerprint', ({ id }) => (disk.has(String(id)) ? ts(String(id)) : null))
    .handle('read_and_extract', ({ id }) => {
      if (!disk.has(String(id))) throw 'No such file or directory (os error 2)';
      return [extraction(String(id)), { frontmatter: 'tags: [fm]' }, ts(String(id))];
    })
    .handle('process_markdown_files', ({ fileIds }) => {
      if (failBatches) throw 'Task join error';
      const ids = (fileIds as string[]).filter((id) => disk.has(id));
      return [
        ids.map((id) => ({
          id,
          ...extraction(id),
          linked: [],
          type: 'markdown',
          content: disk.get(id)!.text,
        })),
        ids.map((id) => ({ id, data: '' })),
        ids.map(ts),
        [],
      ];
    })
    .handle('list_files_flat', ({ dir, recursive }) => {
      const folder = relative(String(dir));
      const ids = [...disk.keys()].filter((id) =>
        !recursive
          ? parentOf(id) === folder
          : folder === ''
            ? categoryOf(id) === 'notes'
            : id.startsWith(`${folder}/`),
      );
      const dirs = recursive ? [...folders] : [];
      return [
        [...ids.map((id) => entry(id)), ...dirs.map((id) => entry(id, 'directory'))],
        ids.map(ts),
      ];
    })
    .handle('get_table_file_meta_async', ({ path }) => {
      const id = relative(String(path));
      if (failingMeta.has(id) || !disk.has(id)) throw 'No such file or directory (os error 2)';
      return [entry(id), ts(id)];
    })
    .handle('get_workspace_dir_mtime', () => dirMtime)
    .handle('check_workspace_exists', () => folderExists)
    .handle('check_naked_path_file_exists', ({ path }) => disk.has(relative(String(path))))
    .handle('scan_folder_configs', () => [['Projects', { icon: 'star' }]])
    .handle('replace_folder_config_rows', () => null);
  installHost(host.window('main'));
  state = { config: { lastUsedWorkspace: ws, workspaceSyncedMtime: {} } };
  const rootState = {
    ...state,
    workspace: { [ws]: { uuid: ws, name: 'W', path: ROOT, settings: {}, recentlySearched: [] } },
  };
  rootState.config = state.config;
  configureFileService({
    getState: () => rootState as unknown as RootState,
    dispatch: (action) => {
      dispatched.push(action);
      if (SET_WORKSPACE_SYNCED_MTIME.match(action)) {
        state.config.workspaceSyncedMtime[action.payload.workspaceUuid] = action.payload.mtime;
      }
      return action;
    },
  });
});

afterEach(async () => {
  resetFileService();
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

const calls = (name: string) => host.callsOf(name).map((call) => call.args);
const listedDirs = () => calls('list_files_flat').map((args) => relative(String(args.dir)));

/** The database after a full resync of what `disk` holds now. */
async function synced(): Promise<WorkspaceSync> {
  const sync = new WorkspaceSync(ws);
  await sync.fullResync();
  host.calls.length = 0;
  return sync;
}

describe('watcher batches', () => {
  it.each([
    { creations: 20, resynced: false },
    { creations: 21, resynced: true },
  ])(
    '$creations creations in one category: resynced $resynced',
    async ({ creations, resynced }) => {
      const sync = await synced();
      const changes: WorkspaceChange[] = [];
      for (let n = 0; n < creations; n += 1) {
        write(`n${n}.md`, `note ${n}`);
        changes.push({ kind: 'create', path: `n${n}.md`, category: 'notes' });
      }
      // Modifications do not count towards the limit.
      changes.push({ kind: 'modify', path: 'n0.md', category: 'notes' });

      await sync.handleBatch(changes);

      expect(calls('list_files_flat').length > 0).toBe(resynced);
      expect(calls('get_table_file_meta_async').length).toBe(resynced ? 0 : creations);
      expect(await db.file.count()).toBe(creations);
      expect((await db.metadata.get('n7.md'))?.content).toBe('note 7');
      expect((await db.metadata.get('n7.md'))?.contentFingerprint).toEqual({
        modified: 10,
        modified_nanos: 0,
        size: 6,
      });
    },
  );

  it('answers a folder configuration by one rescan and leaves the notes alone', async () => {
    write('Projects/a.md', 'a');
    const sync = await synced();
    setCachedContent(ws, 'Projects/a.md', 'cached');

    await sync.handleBatch([
      { kind: 'modify', path: 'Projects/config.json', category: 'notes' },
      { kind: 'rename', path: 'config.json', old_path: 'x.json', category: 'notes' },
    ]);

    expect(calls('scan_folder_configs')).toEqual([{ basePath: ROOT }]);
    expect(calls('replace_folder_config_rows')).toEqual([
      { workspaceId: ws, rows: [{ id: 'Projects', config: '{"icon":"star"}' }] },
    ]);
    expect(calls('read_and_extract')).toEqual([]);
    expect(calls('list_files_flat')).toEqual([]);
    expect(cachedContent(ws, 'Projects/a.md')).toEqual({ markdown: 'cached' });
  });

  it.each([
    ['the same rows', [{ id: 'Projects', config: '{"icon":"star"}' }], false],
    ['no rows', [], true],
    ['another setting', [{ id: 'Projects', config: '{"icon":"moon"}' }], true],
    [
      'a row more',
      [
        { id: 'Projects', config: '{"icon":"star"}' },
        { id: 'Old', config: '{}' },
      ],
      true,
    ],
    ['rows it cannot read', null, true],
  ])('rewrites the folder configurations over %s: %j → %s', async (_, stored, rewrites) => {
    host.handle('list_folder_config_rows', () => {
      if (stored === null) throw new Error('database is locked');
      return stored;
    });
    const sync = await synced();
    await sync.handleBatch([{ kind: 'modify', path: 'Projects/config.json', category: 'notes' }]);
    expect(calls('scan_folder_configs')).toEqual([{ basePath: ROOT }]);
    expect(calls('replace_folder_config_rows')).toEqual(
      rewrites ? [{ workspaceId: ws, rows: [{ id: 'Projects', config: '{"icon":"star"}' }] }] : [],
    );
  });

  it('writes the folder configurations again while the database refuses the write', async () => {
    let refusals = 2;
    host.handle('list_folder_config_rows', () => []);
    host.handle('replace_folder_config_rows', () => {
      if (refusals-- > 0) throw new Error('database is locked');
      return null;
    });
    await syncFolderConfigs(ws, ROOT, 0);
    expect(calls('replace_folder_config_rows')).toHaveLength(3);

    host.calls.length = 0;
    refusals = Infinity;
    await syncFolderConfigs(ws, ROOT, 0);
    expect(calls('replace_folder_config_rows')).toHaveLength(1 + FOLDER_CONFIG_RETRIES);
  });

  it('resyncs the category with the failing path and skips the rest of the group', async () => {
    write('keep.md', 'keep');
    const sync = await synced();
    write('bad.md', 'bad');
    write('later.md', 'later');
    write('Daily/2026-01-01.md', 'day');
    failingMeta.add('bad.md');

    await sync.handleBatch([
      { kind: 'create', path: 'bad.md', category: 'notes' },
      { kind: 'create', path: 'later.md', category: 'notes' },
      { kind: 'create', path: 'Daily/2026-01-01.md', category: 'daily' },
    ]);

    expect(calls('get_table_file_meta_async').map((args) => relative(String(args.path)))).toEqual([
      'bad.md',
      'Daily/2026-01-01.md',
    ]);
    expect(listedDirs()).toEqual(['']);
    expect((await db.metadata.get('bad.md'))?.content).toBe('bad');
    expect((await db.metadata.get('later.md'))?.content).toBe('later');
  });

  it.each([
    {
      what: 'a removed folder whose name has a dot',
      files: { 'v1.2/a.md': 'a', 'v1.2/b.md': 'b', 'keep.md': 'k' },
      removed: 'v1.2',
      gone: ['v1.2/a.md', 'v1.2/b.md'],
    },
    {
      what: 'a removed file without an extension',
      files: { README: 'r', 'README.d/x.md': 'x' },
      removed: 'README',
      gone: ['README'],
    },
  ])('tells $what by the database', async ({ files, removed, gone }) => {
    for (const [id, text] of Object.entries(files)) write(id, text);
    const sync = await synced();
    // The extension-less file got its row from the watcher.
    if (removed === 'README') await db.file.put(entry('README'));
    await initializeWorkspace(ws);
    const layout = await db.workspaceLayouts.toCollection().first();
    const paneId = String(layout!.rootPaneId);
    for (const id of gone) {
      // Each opened in a tab of its own, its text in the cache.
      await createOrActivateTab(ws, paneId, { contentType: 'file', fileId: id, title: id });
      setCachedContent(ws, id, 'open');
    }
    for (const id of [...gone, removed]) disk.delete(id);

    await sync.handleBatch([{ kind: 'remove', path: removed, category: 'notes' }]);

    const left = Object.keys(files).filter((id) => !gone.includes(id) && disk.has(id));
    expect((await db.file.toCollection().primaryKeys()).sort()).toEqual(left.sort());
    for (const id of gone) {
      expect(await db.metadata.get(id)).toBeUndefined();
      expect(cachedContent(ws, id)).toBeUndefined();
    }
    expect((await db.tabs.toArray()).filter((tab) => gone.includes(String(tab.fileId)))).toEqual(
      [],
    );
  });

  it('moves a renamed note and reads it at its new place', async () => {
    write('old.md', 'text');
    const sync = await synced();
    setCachedContent(ws, 'old.md', 'text');
    disk.set('new.md', disk.get('old.md')!);
    disk.delete('old.md');

    await sync.handleBatch([
      { kind: 'rename', path: 'new.md', old_path: 'old.md', category: 'notes' },
    ]);

    expect(await db.file.get('old.md')).toBeUndefined();
    expect(await db.file.get('new.md')).toMatchObject({ name: 'new.md', file_type: 'file' });
    expect((await db.metadata.get('new.md'))?.content).toBe('text');
    expect(cachedContent(ws, 'old.md')).toBeUndefined();
  });

  it('drops the answers that come after the window switched workspace', async () => {
    const sync = await synced();
    write('late.md', 'late');
    host.handle('get_table_file_meta_async', () => {
      state.config.lastUsedWorkspace = 'another';
      return [entry('late.md'), ts('late.md')];
    });

    await sync.handleBatch([{ kind: 'create', path: 'late.md', category: 'notes' }]);

    expect(await db.file.get('late.md')).toBeUndefined();
  });

  it('takes the batches the watcher sends, one after another', async () => {
    const sync = new WorkspaceSync(ws);
    sync.start(60_000);
    write('seen.md', 'seen');
    await vi.waitFor(() => expect(calls('start_workspace_watcher')).toHaveLength(1));
    expect(calls('start_workspace_watcher')).toEqual([
      { workspacePath: ROOT, ignoreDotFolders: false },
    ]);
    // The listeners are registered once the host has answered.
    await vi.waitFor(async () => {
      await host.window('main').emit('vellaris://workspace-changed', {
        events: [{ kind: 'create', path: 'seen.md', category: 'notes' }, { bad: true }],
      });
      await sync.settled();
      expect((await db.metadata.get('seen.md'))?.content).toBe('seen');
    });
    sync.dispose();
    await vi.waitFor(() => expect(calls('stop_workspace_watcher')).toHaveLength(1));
  });
});

describe('unwatched folders', () => {
  it('warns while the watcher walks folders it cannot watch, and stops once it can', async () => {
    const sync = new WorkspaceSync(ws);
    sync.start(60_000);
    const titles = () => shownNotices().map((shown) => shown.title);
    const descriptions = () =>
      shownNotices()
        .filter((shown) => shown.title === UNWATCHED_FOLDERS_TITLE)
        .map((shown) => shown.description);
    await vi.waitFor(async () => {
      await host.window('main').emit('vellaris://workspace-changed', {
        events: [],
        unwatched: ['F070', 'F071'],
      });
      expect(titles()).toContain(UNWATCHED_FOLDERS_TITLE);
    });
    expect(descriptions()).toEqual([expect.stringContaining('2 folders, such as "F070"')]);

    // A new list replaces the warning; an empty one closes it.
    await host.window('main').emit('vellaris://workspace-changed', {
      events: [],
      unwatched: ['F070'],
    });
    await vi.waitFor(() =>
      expect(descriptions()).toEqual([expect.stringContaining('"F070" show up within')]),
    );
    await host.window('main').emit('vellaris://workspace-changed', { events: [], unwatched: [] });
    await vi.waitFor(() => expect(titles()).not.toContain(UNWATCHED_FOLDERS_TITLE));
    expect(calls('list_files_flat')).toEqual([]);

    // Closing the workspace closes it too.
    await host.window('main').emit('vellaris://workspace-changed', {
      events: [],
      unwatched: ['F070'],
    });
    await vi.waitFor(() => expect(titles()).toContain(UNWATCHED_FOLDERS_TITLE));
    sync.dispose();
    await vi.waitFor(() => expect(titles()).not.toContain(UNWATCHED_FOLDERS_TITLE));
  });
});

describe('the content cache', () => {
  it('serves a note whose stored fingerprint matches without reading the file', async () => {
    write('a.md', 'from disk');
    await synced();
    // The stored text differs from the file's, so only the fingerprint can have served it.
    const row = (await db.metadata.get('a.md'))!;
    expect(row.contentFingerprint).toEqual({ modified: 10, modified_nanos: 0, size: 9 });
    await db.metadata.delete('a.md');
    await db.metadata.add({ ...row, content: 'stored' });
    expect(await loadNoteContent(ws, 'a.md')).toEqual({ markdown: 'stored' });
    expect(calls('read_and_extract')).toEqual([]);

    write('a.md', 'changed on disk', 11);
    expect(await loadNoteContent(ws, 'a.md')).toEqual({ markdown: 'changed on disk' });
    await vi.waitFor(async () =>
      expect(await db.metadata.get('a.md')).toMatchObject({
        content: 'changed on disk',
        contentFingerprint: { modified: 11, modified_nanos: 0, size: 15 },
        tags: ['fm'],
        type: 'markdown',
      }),
    );

    disk.delete('a.md');
    expect(await loadNoteContent(ws, 'a.md')).toEqual({ markdown: '' });
  });

  it('skips the write-back when a row changed after the read', async () => {
    write('a.md', 'one');
    await synced();
    const seen = await readNoteRows('a.md', ws);
    write('a.md', 'two', 20);
    const read = await host.window('main').invoke('read_and_extract', { id: 'a.md' });
    await db.ts.update('a.md', { modified: 15 });

    expect(await writeBackNote(ws, 'a.md', seen, read as never)).toBe(false);
    expect((await db.metadata.get('a.md'))?.content).toBe('one');

    expect(await writeBackNote(ws, 'a.md', await readNoteRows('a.md', ws), read as never)).toBe(
      true,
    );
    expect((await db.metadata.get('a.md'))?.content).toBe('two');
    expect(await db.ts.get('a.md')).toMatchObject({ modified: 20 });
  });

  it('replaces a cached text that a re-read changed and tells the editors', async () => {
    write('a.md', 'one');
    write('b.md', 'same');
    const sync = await synced();
    setCachedContent(ws, 'a.md', 'one');
    setCachedContent(ws, 'b.md', 'same');
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener(EXTERNAL_FILE_UPDATE, listener);
    write('a.md', 'two', 20);
    write('b.md', 'same', 20);

    await sync.handleBatch([
      { kind: 'modify', path: 'a.md', category: 'notes' },
      { kind: 'modify', path: 'b.md', category: 'notes' },
    ]);
    window.removeEventListener(EXTERNAL_FILE_UPDATE, listener);

    expect(cachedContent(ws, 'a.md')).toEqual({ markdown: 'two' });
    expect(heard).toEqual([{ fileId: 'a.md', markdown: 'two' }]);
  });

  it.each([
    { case: 'an outside write after the save', after: 'outside', heard: true },
    { case: 'a read older than the save', after: 'mine', heard: false },
  ])('reads a note again when its save is done, for $case', async ({ after, heard: told }) => {
    write('a.md', 'one');
    const sync = await synced();
    setCachedContent(ws, 'a.md', 'one');
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener(EXTERNAL_FILE_UPDATE, listener);
    try {
      const release = markWriting(ws, 'a.md');
      write('a.md', 'between', 20);
      await sync.handleBatch([{ kind: 'modify', path: 'a.md', category: 'notes' }]);
      // The save keeps the entry while it runs, and sets it.
      expect(cachedContent(ws, 'a.md')).toEqual({ markdown: 'one' });
      setCachedContent(ws, 'a.md', 'mine');
      write('a.md', after, 30);
      const reads = host.callsOf('read_and_extract').length;
      release();
      await vi.waitFor(() => expect(host.callsOf('read_and_extract').length).toBe(reads + 1));
      // The answer's own continuations, no timer: the offer follows the read at once.
      for (let turn = 0; turn < 10; turn += 1) await Promise.resolve();
      expect(cachedContent(ws, 'a.md')).toEqual({ markdown: after });
      expect(heard).toEqual(told ? [{ fileId: 'a.md', markdown: 'outside' }] : []);
    } finally {
      window.removeEventListener(EXTERNAL_FILE_UPDATE, listener);
    }
  });

  it('re-extracts one by one when the batch read fails', async () => {
    write('a.md', 'a');
    write('b.md', 'b');
    const sync = new WorkspaceSync(ws);
    failBatches = true;

    await sync.fullResync();

    expect(calls('read_and_extract').map((args) => args.id)).toEqual(['a.md', 'b.md']);
    expect((await db.metadata.get('b.md'))?.content).toBe('b');
  });
});

describe('long listings', () => {
  it('reads the new and changed notes a thousand at a time and leaves the others', async () => {
    for (let n = 0; n < 100; n += 1) write(`old-${n}.md`, 'old');
    const sync = await synced();
    for (let n = 0; n < 1_050; n += 1) write(`new-${n}.md`, `new ${n}`);
    write('old-5.md', 'changed', 20);

    await sync.fullResync();

    const batches = calls('process_markdown_files').map((args) => args.fileIds as string[]);
    expect(batches.map((ids) => ids.length)).toEqual([1_000, 51]);
    expect(new Set(batches.flat())).toEqual(
      new Set(['old-5.md', ...Array.from({ length: 1_050 }, (_, n) => `new-${n}.md`)]),
    );
    expect((await db.metadata.get('new-1049.md'))?.content).toBe('new 1049');
    expect((await db.metadata.get('old-5.md'))?.content).toBe('changed');
    expect(await db.metadata.count()).toBe(1_150);
  });
});

describe('opening and focus', () => {
  it.each([
    { what: 'not newer', mtime: 100, dirs: ['.vellaris/inbox'] },
    {
      what: 'newer',
      mtime: 101,
      dirs: [
        'Daily',
        'Daily/Weekly',
        '',
        '.templates',
        '.attachments',
        '.files',
        '.vellaris/inbox',
      ],
    },
  ])('focus with a folder time $what than the stored one lists $dirs', async ({ mtime, dirs }) => {
    write('a.md', 'a');
    const sync = await synced();
    expect(state.config.workspaceSyncedMtime[ws]).toBe(100);
    dirMtime = mtime;

    await sync.focusRegained();

    expect(listedDirs()).toEqual(dirs);
    expect(state.config.workspaceSyncedMtime[ws]).toBe(mtime);
  });

  it('lists each category with its own arguments', async () => {
    await synced();
    const sync = new WorkspaceSync(ws);
    await sync.fullResync();
    const [, , notes, , attachments] = calls('list_files_flat');
    expect(notes).toEqual({
      dir: ROOT,
      ignoredDir: [
        '/node_modules',
        '/.git',
        '/.vscode',
        '/.github',
        '/.vellaris',
        '/Daily',
        '/.templates',
        '/.attachments',
        '/.files',
        '.',
      ],
      allowedExtensions: ['md'],
      baseDir: ROOT,
      recursive: true,
      ignoreDotFolders: false,
    });
    expect(attachments).toEqual({
      dir: `${ROOT}/.attachments`,
      ignoredDir: [],
      allowedExtensions: ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'mp4', 'webm', 'mov'],
      baseDir: ROOT,
      recursive: false,
      ignoreDotFolders: false,
    });
    expect(calls('scan_folder_configs')).toEqual([{ basePath: ROOT }]);
  });

  it('keeps the rows of templates in folders of their own', async () => {
    write('.templates/Top.md', 't');
    write('.templates/Team/Standup.md', 's');
    await synced();
    await new WorkspaceSync(ws).fullResync();
    expect((await db.file.where('category').equals('templates').primaryKeys()).sort()).toEqual([
      '.templates/Team/Standup.md',
      '.templates/Top.md',
    ]);
  });

  it('opens an unchanged workspace with its inbox only, a changed one in full', async () => {
    write('a.md', 'a');
    await synced();
    await new WorkspaceSync(ws).open();
    expect(listedDirs()).toEqual(['.vellaris/inbox']);

    host.calls.length = 0;
    await db.metadata.clear();
    await new WorkspaceSync(ws).open();
    expect(listedDirs()).toHaveLength(7);
    expect(calls('scan_folder_configs')).toEqual([]);
    expect((await db.metadata.get('a.md'))?.content).toBe('a');
  });

  it('settles its opening once an unchanged inbox is listed, and as a full resync begins', async () => {
    write('a.md', 'a');
    await synced();
    const opening = async () => {
      forgetOpenedWorkspaces();
      host.calls.length = 0;
      const sync = new WorkspaceSync(ws);
      sync.start(0);
      await sync.opened;
      const listed = listedDirs();
      await vi.waitFor(() => expect(calls('get_workspace_dir_mtime')).toHaveLength(1));
      await sync.settled();
      sync.dispose();
      return { whenOpened: listed, all: listedDirs() };
    };

    expect(await opening()).toEqual({
      whenOpened: ['.vellaris/inbox'],
      all: ['.vellaris/inbox'],
    });
    await db.metadata.clear();
    const full = await opening();
    expect(full.whenOpened).not.toContain('.vellaris/inbox');
    expect(full.all).toHaveLength(7);
  });

  it('reports a missing workspace folder and does nothing else', async () => {
    folderExists = false;
    await new WorkspaceSync(ws).open();
    expect(dispatched.map((action) => action.type)).toEqual([
      'SHOW_WORKSPACE_FOLDER_DELETED_DIALOG',
    ]);
    expect(host.calls.map((call) => call.name)).toEqual(['check_workspace_exists']);
  });
});
