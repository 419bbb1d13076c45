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
