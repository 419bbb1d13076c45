import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, describe, expect, it } from 'vitest';

import { createWorkspaceDatabase, workspaceDatabase } from './database';
import { categoryOfPath } from './schema';
import type { WorkspaceDatabase } from './schema';

const opened: Dexie[] = [];
afterEach(async () => {
  for (const db of opened.splice(0)) {
    db.close();
    await Dexie.delete(db.name);
  }
});

function open(uuid: string, upTo?: number): WorkspaceDatabase {
  const db = createWorkspaceDatabase(uuid, upTo);
  opened.push(db);
  return db;
}

/** The stored object stores as declaration strings, read from IndexedDB itself. */
function storedSchema(db: Dexie): Record<string, string> {
  const idb = db.backendDB();
  const tx = idb.transaction([...idb.objectStoreNames], 'readonly');
  const keyPath = (path: string | string[]) => (Array.isArray(path) ? `[${path.join('+')}]` : path);
  const schema: Record<string, string> = {};
  for (const name of idb.objectStoreNames) {
    const store = tx.objectStore(name);
    const primary = `${store.autoIncrement ? '++' : '&'}${keyPath(store.keyPath!)}`;
    const indexes = [...store.indexNames].map((indexName) => {
      const index = store.index(indexName);
      return `${index.unique ? '&' : ''}${index.multiEntry ? '*' : ''}${keyPath(index.keyPath)}`;
    });
    schema[name] = [primary, ...indexes.sort()].join(', ');
  }
  return schema;
}

const sortedDeclaration = (declaration: string) => {
  const [primary, ...indexes] = declaration.split(/,\s*/);
  return [primary, ...indexes.sort()].join(', ');
};

const CURRENT_TABLES: Record<string, string> = {
  recents: '&id, category, order, contentType',
  file: '&id, name, file_type, category, [category+file_type], [category+name]',
  metadata: '&id, category, *tags, *linked',
  ts: '&id, modified, created, [modified+created]',
  chat: '&id, created',
  ask: '&id',
  tabs: '++id, fileId, paneId, workspaceId, [workspaceId+paneId+order], [workspaceId+fileId], [workspaceId+activeTabId]',
  panes: '++id, workspaceId, parentId, [workspaceId+parentId], [workspaceId+type]',
  workspaceLayouts: '++id, workspaceId',
  views: '&id, name, created, modified, order',
  noteTypes: '&id, name, created, modified, order',
  editorState: '&id',
};

async function seedVersion17(uuid: string): Promise<void> {
  const db = open(uuid, 17);
  await db.table('chat').bulkPut([
    {
      id: 'complete',
      title: 'Kept',
      created: 5,
      messages: [
        {
          id: 'm1',
          model: { provider: 'anthropic', id: 'claude' },
          query: { content: 'q', ts: 1 },
          response: { content: 'r', ts: 2 },
        },
      ],
    },
    { id: 'partial', title: 42, messages: [{ query: { content: 'hello' }, extra: 'x' }, 'junk'] },
  ]);
  await db.table('ask').put({
    id: 'Daily/2024-01-01.md',
    chat: [
      {
        title: 'First',
        created: 10,
        messages: [
          {
            context: { text: 'ctx' },
            response: { metadata: { streaming: { chunks: ['a'] } } },
          },
        ],
      },
      { messages: [{ context: { file: { id: 'other.md', category: 'notes' } } }] },
    ],
  });
  await db.table('recents').put({ id: 'a.md', category: 'notes', order: 7 });
  await db.table('file').bulkPut(
    ['7', '3.9', '-1', 'abc', 'notes'].map((name) => ({
      id: `.vellaris/inbox/${name}.md`,
      name: `${name}.md`,
      file_type: 'file',
      category: name === 'notes' ? 'notes' : 'inbox',
    })),
  );
  await db.table('frontmatter').bulkPut([
    { id: '.vellaris/inbox/7.md', data: { inbox_number: '7' } },
    { id: '.vellaris/inbox/3.9.md', data: { inbox_number: 3.9 } },
    { id: '.vellaris/inbox/-1.md', data: { inbox_number: -1 } },
    { id: '.vellaris/inbox/abc.md', data: { inbox_number: 'abc' } },
    // Not an inbox note: its number does not count.
    { id: '.vellaris/inbox/notes.md', data: { inbox_number: 99 } },
  ]);
  db.close();
  // Views came at 24; they are numbered at 26.
  const withViews = open(uuid, 25);
  await withViews.table('views').bulkPut([
    { id: 'old', name: 'Old', created: 1, modified: 100 },
    { id: 'new', name: 'New', created: 2, modified: 300 },
    { id: 'mid', name: 'Mid', created: 3, modified: 200 },
  ]);
  withViews.close();
}

describe('the schema chain', () => {
  it('upgrades a version-17 database to 40 with the declared tables and reshaped records', async () => {
    const uuid = crypto.randomUUID();
    const before = Date.now();
    await seedVersion17(uuid);
    const db = open(uuid);
    await db.open();

    expect(db.verno).toBe(40);
    expect(storedSchema(db)).toEqual(
      Object.fromEntries(
        Object.entries(CURRENT_TABLES).map(([name, declaration]) => [
          name,
          sortedDeclaration(declaration),
        ]),
      ),
    );
    expect(db.tables.map((table) => table.name).sort()).toEqual(Object.keys(CURRENT_TABLES).sort());

    const chats = await db.chat.toArray();
    expect(chats.find((chat) => chat.id === 'complete')).toEqual({
      id: 'complete',
      title: 'Kept',
      created: 5,
      messages: [
        {
          id: 'm1',
          model: { provider: 'anthropic', id: 'claude' },
          query: { content: 'q', ts: 1 },
          response: { content: 'r', ts: 2 },
        },
      ],
    });
    const partial = chats.find((chat) => chat.id === 'partial')!;
    expect(partial).toMatchObject({ title: 'Migrated Chat' });
    expect(partial.created).toBeGreaterThanOrEqual(before);
    const [first, second] = partial.messages as Record<string, unknown>[];
    expect(first).toMatchObject({
      extra: 'x',
      model: { provider: 'openai', id: 'gpt-4o-mini' },
      query: { content: 'hello', contexts: [] },
      response: { content: '', referenceIds: [] },
      error: null,
      isLoading: false,
    });
    expect(typeof first!.id).toBe('string');
    expect(second).toMatchObject({ model: { provider: 'openai' }, query: { content: '' } });
    expect(first!.id).not.toBe(second!.id);

    const asks = await db.ask.toArray();
    expect(asks.map((ask) => ask.title).sort()).toEqual(['First', 'Untitled Chat']);
    expect(asks.some((ask) => ask.id === 'Daily/2024-01-01.md')).toBe(false);
    const firstAsk = asks.find((ask) => ask.title === 'First')!;
    expect(firstAsk.created).toBe(10);
    expect(firstAsk.messages).toEqual([
      {
        context: { text: 'ctx', file: { id: 'Daily/2024-01-01.md', category: 'daily' } },
        response: {
          metadata: { streaming: { loading: false, responseTime: '', chunks: ['a'] } },
        },
      },
    ]);
    const otherAsk = asks.find((ask) => ask.title === 'Untitled Chat')!;
    expect(otherAsk.messages).toEqual([
      { context: { file: { id: 'other.md', category: 'notes' } } },
    ]);

    const views = await db.views.orderBy('order').toArray();
    expect(views.map((view) => view.id)).toEqual(['new', 'mid', 'old']);
    expect(await db.recents.get('a.md')).toEqual({
      id: 'a.md',
      category: 'notes',
      order: 7,
      contentType: 'file',
    });
  });

  it.each([
    { seeded: true, max: 7 },
    { seeded: false, max: 0 },
  ])(
    'stopped at 34 stores the inbox sequence from the inbox frontmatter ($max)',
    async ({ seeded, max }) => {
      const uuid = crypto.randomUUID();
      if (seeded) await seedVersion17(uuid);
      else {
        const empty = open(uuid, 17);
        await empty.open();
        empty.close();
      }
      const db = open(uuid, 34);
      await db.open();
      expect(await db.table('inboxState').get('sequence')).toEqual({
        id: 'sequence',
        maxInboxNumber: max,
      });
    },
  );

  it('refuses a database of a later build, naming the workspace, and leaves it as it is', async () => {
    const uuid = crypto.randomUUID();
    const later = new Dexie(uuid);
    later.version(41).stores({ file: '&id', future: '&id' });
    await later.table('file').put({ id: 'kept.md' });
    later.close();
    opened.push(later);

    const db = open(uuid);
    await expect(db.open()).rejects.toThrow(uuid);
    const check = new Dexie(uuid);
    await check.open();
    expect([...check.backendDB().objectStoreNames]).toEqual(['file', 'future']);
    expect(await check.table('file').toArray()).toEqual([{ id: 'kept.md' }]);
    check.close();
  });

  it('keeps one database object per workspace', () => {
    const uuid = crypto.randomUUID();
    const db = workspaceDatabase(uuid);
    opened.push(db);
    expect(workspaceDatabase(uuid)).toBe(db);
    expect(db.name).toBe(uuid);
  });
});

describe('the category of an old ask record', () => {
  it.each([
    ['Daily/Weekly/2024-W01.md', 'weekly'],
    ['Daily/2024-01-01.md', 'daily'],
    ['.templates/Meeting.md', 'templates'],
    ['.files/pic.png', 'files'],
    ['.vellaris/inbox/1.md', 'inbox'],
    ['Projects/Daily/x.md', 'notes'],
  ])('%s is %s', (path, category) => {
    expect(categoryOfPath(path)).toBe(category);
  });
});
