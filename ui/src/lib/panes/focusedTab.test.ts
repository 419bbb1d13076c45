import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { switchDatabaseWorkspace } from '@/lib/db';
import type { WorkspaceDatabase } from '@/lib/db';
import { dropDatabaseObject } from '@/lib/db/database';

import { readFocusedTab } from './focusedTab';
import { createOrActivateTab, initializeWorkspace, updateTabState } from './layoutService';

let ws: string;
let db: WorkspaceDatabase;

beforeEach(() => {
  ws = crypto.randomUUID();
  db = switchDatabaseWorkspace(ws)!;
});

afterEach(async () => {
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

describe('the focused tab', () => {
  it('is the named tab, else the focused pane’s active tab, else none', async () => {
    expect(await readFocusedTab(db, ws)).toEqual({ namedId: null, tab: null });
    const { rootPaneId } = await initializeWorkspace(ws);
    expect(await readFocusedTab(db, ws)).toEqual({ namedId: null, tab: null });

    const { tab } = await createOrActivateTab(ws, rootPaneId, { fileId: 'a.md' });
    expect((await readFocusedTab(db, ws)).tab?.fileId).toBe('a.md');

    const layout = (await db.workspaceLayouts.toArray())[0]!;
    await db.workspaceLayouts.update(layout.id as number, { focusedTabId: null });
    expect((await readFocusedTab(db, ws)).tab?.id).toBe(tab.id);

    await updateTabState(ws, tab.id, { title: 'Renamed' });
    await db.workspaceLayouts.update(layout.id as number, { focusedTabId: 999 });
    expect(await readFocusedTab(db, ws)).toEqual({ namedId: 999, tab: null });
  });
});
