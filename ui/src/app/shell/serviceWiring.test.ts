// @vitest-environment jsdom
import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { MemoryHost, installHost } from '@/host';
import { switchDatabaseWorkspace } from '@/lib/db';
import { dropDatabaseObject } from '@/lib/db/database';
import { renameFile, resetFileService } from '@/lib/files';
import { dismissNotices, shownNotices } from '@/lib/notices';
import { getWorkspaceData, initializeWorkspace, openTab } from '@/lib/panes';
import { registerEditorFlush } from '@/lib/store/editorFlush';
import type { RootState } from '@/lib/store/rootReducer';

import { actionSlots } from '../chrome/actionSlots';
import { wireServices } from './serviceWiring';

const READ_ONLY =
  'This note is temporarily read-only. Try moving it again when editing is available.';

let ws: string;
let host: MemoryHost;
let flushed: string[];
const unregister: (() => void)[] = [];

beforeEach(async () => {
  ws = crypto.randomUUID();
  switchDatabaseWorkspace(ws);
  flushed = [];
  host = new MemoryHost()
    .handle('rename_file', ({ newId }) => ({
      id: String(newId),
      name: String(newId),
      file_type: 'file',
      category: 'notes',
    }))
    .handle('text_search', () => [])
    .handle('read_and_extract', () => {
      throw 'No such file or directory';
    });
  installHost(host.window('main'));
  const state = {
    config: { lastUsedWorkspace: ws },
    workspace: {
      [ws]: { uuid: ws, name: 'W', path: '/ws', settings: {}, recentlySearched: [], files: [] },
    },
  } as unknown as RootState;
  wireServices({ getState: () => state, dispatch: (action) => action });
  await initializeWorkspace(ws);
  // Two notes open, each with an editor that still holds an edit.
  for (const fileId of ['a.md', 'b.md']) {
    const { tab } = await openTab(
      { fileId, category: 'notes' },
      { workspaceId: ws, focusedPaneId: null, dispatch: (action) => action },
    );
    unregister.push(
      registerEditorFlush(`editor-${tab.id}`, () => {
        flushed.push(fileId);
      }),
    );
  }
});

afterEach(async () => {
  for (const remove of unregister.splice(0)) remove();
  dismissNotices();
  resetFileService();
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

const tabsShown = async () =>
  (await getWorkspaceData(ws)).tabs.map((tab) => [tab.fileId, tab.title]);

describe('the wired file service', () => {
  it("saves the renamed note's open editor first, then retitles its tab", async () => {
    expect(await renameFile('a.md', 'c.md')).toMatchObject({ ok: true, value: { id: 'c.md' } });
    expect(flushed).toEqual(['a.md']);
    expect(await tabsShown()).toEqual([
      ['c.md', 'c'],
      ['b.md', 'b'],
    ]);
  });

  it('renames nothing when an editor of the note cannot save, and says why', async () => {
    const tabA = (await getWorkspaceData(ws)).tabs.find((tab) => tab.fileId === 'a.md')!;
    unregister.push(
      registerEditorFlush(`editor-${tabA.id}`, () => Promise.reject(new Error(READ_ONLY))),
    );
    const outcome = await renameFile('a.md', 'c.md');
    expect(outcome).toEqual({ ok: false, error: `Failed to rename file - ${READ_ONLY}` });
    expect(host.callsOf('rename_file')).toEqual([]);
    expect(shownNotices().map((notice) => [notice.tone, notice.title])).toEqual([
      ['error', `Failed to rename file - ${READ_ONLY}`],
    ]);
    expect((await tabsShown()).map(([id]) => id)).toEqual(['a.md', 'b.md']);
  });

  it('fills the focused-tab slot from the layout', async () => {
    expect(await actionSlots.focusedTab!(ws)).toEqual({
      contentType: 'file',
      fileId: 'b.md',
      title: 'b',
      // The editor the media commands act on.
      editorId: expect.stringMatching(/^editor-\d+$/),
    });
  });
});
