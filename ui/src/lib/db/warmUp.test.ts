import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { MemoryHost, installHost } from '@/host';

import { dropDatabaseObject, workspaceDatabase } from './database';
import { createQueryClient, dbKeys } from './queryClient';
import { warmUpWorkspace } from './warmUp';

let ws: string;

beforeEach(() => {
  ws = crypto.randomUUID();
});

afterEach(async () => {
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

describe('the start-up warm-up', () => {
  it.each([
    {
      what: 'name sort',
      fileSort: undefined,
      folderSort: undefined,
      sidebar: true,
      path: '/notes',
      timestamps: false,
    },
    {
      what: 'a time file sort',
      fileSort: '-modified_at',
      folderSort: undefined,
      sidebar: true,
      path: '/notes',
      timestamps: true,
    },
    {
      what: "a folder's time sort",
      fileSort: 'file_name',
      folderSort: 'created_at',
      sidebar: true,
      path: '/notes',
      timestamps: true,
    },
    {
      what: 'a closed sidebar',
      fileSort: 'modified_at',
      folderSort: undefined,
      sidebar: false,
      path: '/notes',
      timestamps: false,
    },
    {
      what: 'the settings page',
      fileSort: 'modified_at',
      folderSort: undefined,
      sidebar: true,
      path: '/settings',
      timestamps: false,
    },
  ])(
    'caches the layout and the lists; timestamps with $what: $timestamps',
    async ({ fileSort, folderSort, sidebar, path, timestamps }) => {
      const host = new MemoryHost().handle('list_folder_config_rows', () =>
        folderSort
          ? [{ id: 'Projects', config: JSON.stringify({ pinned: false, sort_method: folderSort }) }]
          : [],
      );
      installHost(host.window('main'));
      const db = workspaceDatabase(ws);
      await db.workspaceLayouts.add({ workspaceId: ws, focusedPaneId: 'p' });
      await db.tabs.add({ workspaceId: ws, fileId: 'a.md' });
      await db.tabs.add({ workspaceId: crypto.randomUUID(), fileId: 'elsewhere.md' });
      await db.file.bulkPut([
        { id: 'a.md', name: 'a.md', file_type: 'file', category: 'notes' },
        { id: 'Daily/d.md', name: 'd.md', file_type: 'file', category: 'daily' },
      ]);
      await db.ts.put({ id: 'a.md', modified: 1, created: 1 });
      const client = createQueryClient();

      const { prefetches } = await warmUpWorkspace(client, {
        workspaceId: ws,
        path: `/workspace/${ws}${path}`,
        workspaceSettings: fileSort ? { fileSort } : {},
        globalSidebarOpen: sidebar,
      });
      expect(client.getQueryData(dbKeys.layout(ws))).toMatchObject({ focusedPaneId: 'p' });
      expect(client.getQueryData(dbKeys.panes(ws))).toEqual([]);
      expect(
        client.getQueryData<{ fileId: string }[]>(dbKeys.tabs(ws))?.map((tab) => tab.fileId),
      ).toEqual(['a.md']);

      await prefetches;
      expect(
        client.getQueryData<{ id: string }[]>(dbKeys.notesFiles(ws))?.map((row) => row.id),
      ).toEqual(['a.md']);
      expect(client.getQueryData(dbKeys.allFolderConfigs(ws))).toEqual(
        folderSort ? { Projects: { pinned: false, sort_method: folderSort } } : {},
      );
      expect(client.getQueryData(dbKeys.allTimestamps(ws)) !== undefined).toBe(timestamps);
    },
  );
});

describe('a database that does not open', () => {
  it('lets the warm-up answer without caching, also when the read ends later', async () => {
    // Another page holds the workspace's database open at an older version and
    // ignores the request to close it: the upgrade to 40 waits for it.
    const holder = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(ws, 10);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error('open failed'));
    });
    const client = createQueryClient();
    const context = {
      workspaceId: ws,
      path: `/workspace/${ws}/notes`,
      workspaceSettings: {},
      globalSidebarOpen: false,
    };

    await warmUpWorkspace(client, context, 50);
    expect(client.getQueryData(dbKeys.layout(ws))).toBeUndefined();

    // Once the other page lets go, the database opens; the late read caches nothing.
    holder.close();
    const db = workspaceDatabase(ws);
    await db.open();
    await db.transaction('r', db.workspaceLayouts, () => db.workspaceLayouts.toArray());
    expect(db.verno).toBe(40);
    expect(client.getQueryData(dbKeys.tabs(ws))).toBeUndefined();
  });
});
