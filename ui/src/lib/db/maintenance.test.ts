import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { MemoryHost, installHost } from '@/host';

import { dropDatabaseObject, switchDatabaseWorkspace } from './database';
import {
  deleteFolder,
  putMetadata,
  renameFolder,
  saveNoteData,
  syncCategoryFiles,
} from './maintenance';
import { fingerprintMatches, mergeTags, recentOf } from './records';
import type { FileRecord } from './records';
import type { WorkspaceDatabase } from './schema';

let ws: string;
let db: WorkspaceDatabase;
let host: MemoryHost;

beforeEach(() => {
  ws = crypto.randomUUID();
  db = switchDatabaseWorkspace(ws)!;
  host = new MemoryHost().handle('move_folder_config_rows', () => null);
  installHost(host.window('main'));
});

afterEach(async () => {
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

const file = (id: string, file_type = 'file'): FileRecord => ({
  id,
  name: id.slice(id.lastIndexOf('/') + 1),
  file_type,
  category: 'notes',
});

async function seedTree(ids: string[]): Promise<void> {
  await db.file.bulkPut(ids.map((id) => file(id, id.endsWith('.md') ? 'file' : 'directory')));
  const notes = ids.filter((id) => id.endsWith('.md'));
  await db.metadata.bulkPut(notes.map((id) => ({ id, category: 'notes', content: id })));
  await db.ts.bulkPut(notes.map((id) => ({ id, modified: 1, created: 1 })));
  await db.recents.bulkPut(
    notes.map((id) => ({ id, category: 'notes', contentType: 'file' as const, order: 1 })),
  );
}

const idsOf = async (table: Dexie.Table<{ id: string }, string>) =>
  (await table.toCollection().primaryKeys()).sort();

describe('the cache upkeep', () => {
  const FINGERPRINT = { modified: 10, modified_nanos: 5, size: 3 };

  it.each([
    { what: 'content alone drops the fingerprint', changes: { content: 'new' }, kept: undefined },
    {
      what: 'content with a new fingerprint size keeps it',
      changes: { content: 'new', 'contentFingerprint.size': 4 },
      kept: { ...FINGERPRINT, size: 4 },
    },
    { what: 'the same content keeps it', changes: { content: 'old' }, kept: FINGERPRINT },
    { what: 'other fields keep it', changes: { tags: ['a'] }, kept: FINGERPRINT },
  ])('a metadata update: $what', async ({ changes, kept }) => {
    await db.metadata.put({
      id: 'a.md',
      category: 'notes',
      content: 'old',
      contentFingerprint: FINGERPRINT,
    });
    await db.metadata.update('a.md', changes);
    const stored = (await db.metadata.get('a.md'))!.contentFingerprint;
    expect(stored).toEqual(kept);
  });

  it('saving a note stores the fingerprint of its timestamps, also when they did not change', async () => {
    const ts = { id: 'a.md', modified: 10, modified_nanos: 5, size: 3, created: 1 };
    const note = (content: string) => ({
      ts,
      metadata: { id: 'a.md', category: 'notes', content },
      frontmatter: { id: 'a.md', data: {} },
    });
    await saveNoteData(note('first'));
    await saveNoteData(note('second'));
    expect(await db.metadata.get('a.md')).toMatchObject({
      content: 'second',
      contentFingerprint: FINGERPRINT,
    });
    // Without nanoseconds and size there is nothing to trust.
    await saveNoteData({ ...note('third'), ts: { id: 'a.md', modified: 10, created: 1 } });
    expect('contentFingerprint' in (await db.metadata.get('a.md'))!).toBe(false);
    // An update through the upsert path follows the metadata rule.
    await saveNoteData(note('fourth'));
    await putMetadata({ id: 'a.md', category: 'notes', content: 'edited' });
    expect((await db.metadata.get('a.md'))!.contentFingerprint).toBeUndefined();
  });

  it.each([
    {
      what: 'Notes to Work moves Notes/x.md and leaves OtherNotes/y.md',
      from: 'Notes',
      to: 'Work',
      after: [
        'A',
        'A/a.md',
        'OtherNotes',
        'OtherNotes/y.md',
        'Work',
        'Work/sub',
        'Work/sub/z.md',
        'Work/x.md',
      ],
      moved: true,
    },
    {
      what: 'A to A/B changes nothing',
      from: 'A',
      to: 'A/B',
      after: [
        'A',
        'A/a.md',
        'Notes',
        'Notes/sub',
        'Notes/sub/z.md',
        'Notes/x.md',
        'OtherNotes',
        'OtherNotes/y.md',
      ],
      moved: false,
    },
  ])('renaming a folder: $what', async ({ from, to, after, moved }) => {
    const before = [
      'Notes',
      'Notes/x.md',
      'Notes/sub',
      'Notes/sub/z.md',
      'OtherNotes',
      'OtherNotes/y.md',
      'A',
      'A/a.md',
    ];
    await seedTree(before);
    await renameFolder(from, to, ws);
    expect(await idsOf(db.file)).toEqual(after);
    const notes = after.filter((id) => id.endsWith('.md'));
    for (const table of [db.metadata, db.ts, db.recents]) {
      expect(await idsOf(table)).toEqual(notes);
    }
    if (moved) {
      expect(await db.file.get('Work')).toMatchObject({ name: 'Work', file_type: 'directory' });
      expect(await db.file.get('Work/x.md')).toMatchObject({ name: 'x.md' });
      expect(await db.metadata.get('Work/x.md')).toMatchObject({ content: 'Notes/x.md' });
      expect(host.callsOf('move_folder_config_rows').map((call) => call.args)).toEqual([
        { workspaceId: ws, oldId: 'Notes', newId: 'Work' },
      ]);
    } else {
      expect(host.callsOf('move_folder_config_rows')).toEqual([]);
    }
  });

  it('deleting a folder removes it and its descendants everywhere and answers the descendants', async () => {
    await seedTree(['Notes', 'Notes/x.md', 'Notes/sub', 'Notes/sub/z.md', 'NotesOther/y.md']);
    expect((await deleteFolder('Notes')).sort()).toEqual([
      'Notes/sub',
      'Notes/sub/z.md',
      'Notes/x.md',
    ]);
    expect(await idsOf(db.file)).toEqual(['NotesOther/y.md']);
    expect(await idsOf(db.metadata)).toEqual(['NotesOther/y.md']);
  });

  it('syncing a category deletes stale rows in all four tables and puts new and changed ones', async () => {
    await seedTree(['a.md', 'b.md', 'c.md']);
    const result = await syncCategoryFiles('notes', [
      file('a.md'),
      { ...file('b.md'), name: 'renamed' },
      file('d.md'),
    ]);
    expect(result).toEqual({ changed: true, staleIds: ['c.md'] });
    expect(await idsOf(db.file)).toEqual(['a.md', 'b.md', 'd.md']);
    expect(await idsOf(db.ts)).toEqual(['a.md', 'b.md']);
    expect((await db.file.get('b.md'))?.name).toBe('renamed');
    expect(await syncCategoryFiles('notes', await db.file.toArray())).toEqual({
      changed: false,
      staleIds: [],
    });
  });

  it.each([
    { fingerprint: { modified: 10, modified_nanos: 5, size: 3 }, matches: true },
    { fingerprint: { modified: '10', modified_nanos: '5', size: '3' }, matches: true },
    { fingerprint: { modified: 10, modified_nanos: 6, size: 3 }, matches: false },
    { fingerprint: { modified: 10, size: 3 }, matches: false },
  ])('the fingerprint $fingerprint matches: $matches', ({ fingerprint, matches }) => {
    expect(fingerprintMatches(fingerprint, { modified: 10, modified_nanos: '5', size: 3 })).toBe(
      matches,
    );
  });
});

describe('record rules', () => {
  it('merges inline and frontmatter tags trimmed, without empties or repeats, first occurrence first', () => {
    expect(mergeTags([' b', 'a', ''], ['a ', 'c', '  ', 7, 'b'])).toEqual(['b', 'a', 'c']);
    expect(mergeTags(['x'], 'not a list')).toEqual(['x']);
  });

  it.each([
    ['file', 'Notes/a.md', 'Notes/a.md', 'notes'],
    ['view', 'v1', 'v1', 'views'],
    ['chat', 'c1', 'chat:c1', 'chat'],
    ['graph', 'ignored', '__graph__', 'graph'],
    ['inbox', '.vellaris/inbox/1.md', 'inbox:.vellaris/inbox/1.md', 'inbox'],
  ] as const)('a recently viewed %s is kept as %s → %s', (type, id, storedId, category) => {
    expect(recentOf(type, id, 'notes', 5)).toEqual({
      id: storedId,
      category,
      contentType: type,
      order: 5,
    });
  });
});
