import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { switchDatabaseWorkspace } from '@/lib/db';
import { dropDatabaseObject } from '@/lib/db/database';
import { registerEditorFlush } from '@/lib/store/editorFlush';

import {
  ERRORS,
  activateTab,
  batchResizePanes,
  cleanupOrphanedTabs,
  clearAllPanesAndTabs,
  closeTabs,
  createOrActivateTab,
  dropPaneItem,
  getWorkspaceData,
  initializeWorkspace,
  moveTab,
  splitPane,
  updateTabState,
  updateTabsForFolderRename,
} from './layoutService';
import type { PaneRecord, Tab, TabRequest, WorkspaceLayoutData } from './types';

let ws: string;
let root: string;

beforeEach(async () => {
  ws = crypto.randomUUID();
  switchDatabaseWorkspace(ws);
  root = (await initializeWorkspace(ws)).rootPaneId;
});

afterEach(async () => {
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

// Reads past the service's cache, as another window would.
async function fresh(): Promise<WorkspaceLayoutData> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const db = switchDatabaseWorkspace(ws)!;
  return {
    layout: ((await db.workspaceLayouts.toArray())[0] ?? null) as WorkspaceLayoutData['layout'],
    panes: (await db.panes.toArray()) as unknown as PaneRecord[],
    tabs: (await db.tabs.toArray()) as unknown as Tab[],
  };
}

async function strip(paneId: string) {
  const { tabs } = await fresh();
  return tabs
    .filter((tab) => tab.paneId === paneId)
    .sort((a, b) => a.order - b.order)
    .map((tab) => ({ note: tab.fileId, order: tab.order, preview: tab.isDirty }));
}

const open = (fileId: string, extra: TabRequest = {}, paneId = root) =>
  createOrActivateTab(ws, paneId, { fileId, category: 'notes', title: fileId, ...extra });
const navigate = (fileId: string, paneId = root) =>
  open(fileId, { openedViaNavigation: true }, paneId);

async function activeOf(paneId: string) {
  const { panes, tabs } = await fresh();
  const pane = panes.find((each) => each.id === paneId);
  return tabs.find((tab) => tab.id === pane?.activeTabId)?.fileId ?? null;
}

describe('opening tabs', () => {
  it('keeps one preview per pane: navigation replaces it until it is protected', async () => {
    await open('kept.md');
    const first = await navigate('a.md');
    expect(first.status).toBe('created');
    expect(await strip(root)).toEqual([
      { note: 'kept.md', order: 0, preview: false },
      { note: 'a.md', order: 1, preview: true },
    ]);

    const second = await navigate('b.md');
    expect(second).toMatchObject({ status: 'replaced', tab: { id: first.tab.id } });
    expect(await strip(root)).toEqual([
      { note: 'kept.md', order: 0, preview: false },
      { note: 'b.md', order: 1, preview: true },
    ]);

    // A protected tab stays; the next navigation adds a tab and drops the
    // pane's other previews in the same change.
    await updateTabState(ws, first.tab.id, { isDirty: false });
    await navigate('c.md');
    await activateTab(ws, first.tab.id, root);
    await navigate('d.md');
    expect(await strip(root)).toEqual([
      { note: 'kept.md', order: 0, preview: false },
      { note: 'b.md', order: 1, preview: false },
      { note: 'd.md', order: 2, preview: true },
    ]);
    expect(await activeOf(root)).toBe('d.md');
  });

  it('rewrites an empty file tab in place', async () => {
    const empty = await createOrActivateTab(ws, root, { title: 'New Tab', forceCreate: true });
    const note = await open('a.md');
    expect(note).toMatchObject({ status: 'replaced', tab: { id: empty.tab.id, fileId: 'a.md' } });
    expect(await strip(root)).toEqual([{ note: 'a.md', order: 0, preview: false }]);
  });

  it.each([
    { forceCreate: false, status: 'activated', inRoot: ['b.md'], focused: 'other' },
    { forceCreate: true, status: 'created', inRoot: ['b.md', 'a.md'], focused: 'root' },
  ])(
    'opens a note open in another pane with forceCreate $forceCreate',
    async ({ forceCreate, status, inRoot, focused }) => {
      await open('a.md');
      await open('b.md', { forceCreate: true });
      const first = (await fresh()).tabs.find((tab) => tab.fileId === 'a.md')!;
      const { newPaneId } = await splitPane(ws, {
        paneId: root,
        direction: 'horizontal',
        tabOperation: { type: 'move', tabId: first.id },
      });
      const result = await open('a.md', { forceCreate }, root);
      expect(result.status).toBe(status);
      expect((await strip(root)).map((tab) => tab.note)).toEqual(inRoot);
      const { layout } = await fresh();
      expect(layout?.focusedPaneId).toBe(focused === 'root' ? root : newPaneId);
      expect(layout?.focusedTabId).toBe(result.tab.id);
    },
  );

  it('refuses a missing pane and a missing layout with their texts', async () => {
    await expect(open('a.md', {}, 'nope')).rejects.toThrow(ERRORS.noLeaf);
    const db = switchDatabaseWorkspace(ws)!;
    await db.workspaceLayouts.clear();
    await expect(open('a.md')).rejects.toThrow(ERRORS.noLayout);
  });

  it('merges activations of one pane within a moment and applies the last', async () => {
    const tabs = [await open('a.md'), await open('b.md'), await open('c.md')];
    const answers = await Promise.all([
      activateTab(ws, tabs[0]!.tab.id, root),
      activateTab(ws, tabs[1]!.tab.id, root),
    ]);
    expect(answers.map((answer) => answer.tab.fileId)).toEqual(['b.md', 'b.md']);
    expect(await activeOf(root)).toBe('b.md');
    await expect(activateTab(ws, 9999, root)).rejects.toThrow(ERRORS.itemGone);
  });
});

describe('closing tabs', () => {
  it.each([
    { close: ['b.md'], active: 'b.md', next: 'c.md' },
    { close: ['c.md'], active: 'c.md', next: 'b.md' },
    { close: ['a.md'], active: 'a.md', next: 'b.md' },
    { close: ['b.md', 'c.md'], active: 'b.md', next: 'a.md' },
    { close: ['a.md'], active: 'c.md', next: 'c.md' },
  ])('closing $close with $active active leaves $next active', async ({ close, active, next }) => {
    const opened = new Map<string, number>();
    for (const note of ['a.md', 'b.md', 'c.md']) opened.set(note, (await open(note)).tab.id);
    await activateTab(ws, opened.get(active)!, root);
    expect(
      await closeTabs(
        ws,
        close.map((note) => opened.get(note)!),
      ),
    ).toBe(close.length);
    expect(await activeOf(root)).toBe(next);
    const { layout } = await fresh();
    expect(layout?.focusedTabId).toBe(opened.get(next));
  });

  it('collapses a split when one side loses its last tab; the sibling takes its place', async () => {
    const a = await open('a.md');
    await open('b.md');
    const { newPaneId, parentPaneId } = await splitPane(ws, {
      paneId: root,
      direction: 'horizontal',
      tabOperation: { type: 'duplicate', sourceTab: a.tab },
    });
    let data = await fresh();
    expect(data.layout?.rootPaneId).toBe(parentPaneId);
    expect(data.panes.find((p) => p.id === root)).toMatchObject({
      parentId: parentPaneId,
      size: 0.5,
      order: 0,
    });
    expect(data.layout?.focusedPaneId).toBe(newPaneId);

    const copy = data.tabs.find((tab) => tab.paneId === newPaneId)!;
    expect(copy).toMatchObject({ fileId: 'a.md', isDirty: false, openedViaNavigation: false });
    await closeTabs(ws, [copy.id]);
    data = await fresh();
    expect(data.panes.map((p) => p.id)).toEqual([root]);
    expect(data.panes[0]).toMatchObject({ parentId: null, size: 1, order: 0 });
    expect(data.layout).toMatchObject({ rootPaneId: root, focusedPaneId: root });
    expect(await activeOf(root)).toBe('b.md');
  });

  it('keeps the root pane when its last tab closes', async () => {
    const a = await open('a.md');
    await closeTabs(ws, [a.tab.id]);
    const data = await fresh();
    expect(data.panes).toHaveLength(1);
    expect(data.panes[0]).toMatchObject({ id: root, activeTabId: null });
    expect(data.layout).toMatchObject({ focusedPaneId: root, focusedTabId: null });
  });
});

describe('moving tabs', () => {
  it('moves a tab to index 0 of a pane whose first order is 0: 0, 1, 2 in display order', async () => {
    await open('a.md');
    await open('b.md');
    const c = await open('c.md');
    const { newPaneId } = await splitPane(ws, {
      paneId: root,
      direction: 'vertical',
      tabOperation: { type: 'move', tabId: c.tab.id },
    });
    await moveTab(ws, { tabId: c.tab.id, targetPaneId: root, targetIndex: 0 });
    expect(await strip(root)).toEqual([
      { note: 'c.md', order: 0, preview: false },
      { note: 'a.md', order: 1, preview: false },
      { note: 'b.md', order: 2, preview: false },
    ]);
    const data = await fresh();
    expect(data.panes.some((pane) => pane.id === newPaneId)).toBe(false);
    expect(data.layout).toMatchObject({
      rootPaneId: root,
      focusedPaneId: root,
      focusedTabId: c.tab.id,
    });
  });

  it.each([
    { index: 1, result: ['a.md', 'c.md', 'b.md'] },
    { index: 5, result: ['a.md', 'b.md', 'c.md'] },
  ])('reorders within a pane to index $index', async ({ index, result }) => {
    const a = await open('a.md');
    await open('b.md');
    await open('c.md');
    const c = (await fresh()).tabs.find((tab) => tab.fileId === 'c.md')!;
    await moveTab(ws, { tabId: c.id, targetPaneId: root, targetIndex: index });
    expect((await strip(root)).map((tab) => tab.note)).toEqual(result);
    expect((await strip(root)).map((tab) => tab.order)).toEqual([0, 1, 2]);
    expect(a.tab.id).toBeGreaterThan(0);
  });

  it('refuses to split a split pane or to move a tab that is not in the source', async () => {
    const a = await open('a.md');
    const { parentPaneId, newPaneId } = await splitPane(ws, {
      paneId: root,
      direction: 'horizontal',
    });
    await expect(splitPane(ws, { paneId: parentPaneId, direction: 'vertical' })).rejects.toThrow(
      ERRORS.splitLeaf,
    );
    await expect(
      splitPane(ws, {
        paneId: newPaneId,
        direction: 'vertical',
        tabOperation: { type: 'move', tabId: a.tab.id },
      }),
    ).rejects.toThrow(ERRORS.notInSource);
  });
});

describe('dropping items', () => {
  it('splits the target for a side zone and moves the dragged tab there', async () => {
    await open('a.md');
    const b = await open('b.md');
    const result = await dropPaneItem(ws, {
      paneId: root,
      zone: 'right',
      item: { type: 'tab', workspaceId: ws, tabId: b.tab.id, paneId: root },
    });
    const data = await fresh();
    const split = data.panes.find((pane) => pane.id === data.layout?.rootPaneId)!;
    expect(split).toMatchObject({ type: 'horizontal', childIds: [root, result.paneId] });
    expect(await strip(result.paneId!)).toEqual([{ note: 'b.md', order: 0, preview: false }]);
    expect(data.layout).toMatchObject({ focusedPaneId: result.paneId, focusedTabId: b.tab.id });
  });

  it('does nothing for the only tab of a pane dropped on its own side', async () => {
    const a = await open('a.md');
    const before = await fresh();
    const result = await dropPaneItem(ws, {
      paneId: root,
      zone: 'left',
      item: { type: 'tab', workspaceId: ws, tabId: a.tab.id, paneId: root },
    });
    expect(result).toEqual({ paneId: null, tab: null });
    expect((await fresh()).panes).toEqual(before.panes);
  });

  it('activates a tab that already shows a dropped sidebar note', async () => {
    const a = await open('a.md');
    await open('b.md');
    const result = await dropPaneItem(ws, {
      paneId: root,
      zone: 'center',
      item: { type: 'sidebar', workspaceId: ws, content: { contentType: 'file', fileId: 'a.md' } },
    });
    expect(result.tab?.id).toBe(a.tab.id);
    expect((await strip(root)).map((tab) => tab.note)).toEqual(['a.md', 'b.md']);
    expect(await activeOf(root)).toBe('a.md');
  });

  it('adds a dropped sidebar note at the given index with its category', async () => {
    await open('a.md');
    await open('b.md');
    const result = await dropPaneItem(ws, {
      paneId: root,
      zone: 'center',
      targetIndex: 1,
      item: {
        type: 'sidebar',
        workspaceId: ws,
        content: { contentType: 'file', fileId: 'Daily/2024-01-02.md' },
      },
    });
    expect(result.tab).toMatchObject({ category: 'daily', order: 1 });
    expect((await strip(root)).map((tab) => tab.note)).toEqual([
      'a.md',
      'Daily/2024-01-02.md',
      'b.md',
    ]);
  });

  it('flushes pending editor saves before moving tabs between panes', async () => {
    const a = await open('a.md');
    await open('b.md');
    const saved: string[] = [];
    const stop = registerEditorFlush(`editor-${a.tab.id}`, () => {
      saved.push('a.md');
    });
    try {
      await dropPaneItem(ws, {
        paneId: root,
        zone: 'center',
        targetIndex: 0,
        item: { type: 'tab', workspaceId: ws, tabId: a.tab.id, paneId: root },
      });
      expect(saved).toEqual([]);
      await dropPaneItem(ws, {
        paneId: root,
        zone: 'bottom',
        item: { type: 'tab', workspaceId: ws, tabId: a.tab.id, paneId: root },
      });
      expect(saved).toEqual(['a.md']);
    } finally {
      stop();
    }
  });

  it.each([
    {
      why: 'another workspace',
      item: () => ({ type: 'tab' as const, workspaceId: 'other', tabId: 1, paneId: root }),
      paneId: () => root,
      text: ERRORS.otherWorkspace,
    },
    {
      why: 'a pane that is gone',
      item: () => ({ type: 'tab' as const, workspaceId: ws, tabId: 1, paneId: root }),
      paneId: () => 'gone',
      text: ERRORS.paneGone,
    },
    {
      why: 'a tab that moved',
      item: () => ({ type: 'tab' as const, workspaceId: ws, tabId: 1, paneId: 'elsewhere' }),
      paneId: () => root,
      text: ERRORS.tabGone,
    },
    {
      why: 'a sidebar item without content',
      item: () => ({ type: 'sidebar' as const, workspaceId: ws, content: undefined as never }),
      paneId: () => root,
      text: ERRORS.itemGone,
    },
  ])('refuses $why', async ({ item, paneId, text }) => {
    await open('a.md');
    await expect(
      dropPaneItem(ws, { paneId: paneId(), zone: 'center', item: item() }),
    ).rejects.toThrow(text);
    expect((await strip(root)).map((tab) => tab.note)).toEqual(['a.md']);
  });
});

describe('repairs', () => {
  it('deletes orphaned tabs and renumbers negative orders from 1', async () => {
    const db = switchDatabaseWorkspace(ws)!;
    await db.tabs.bulkAdd([
      { workspaceId: ws, paneId: 'gone', order: 0, fileId: 'x.md', contentType: 'file' },
      { workspaceId: ws, paneId: root, order: -3, fileId: 'a.md', contentType: 'file' },
      { workspaceId: ws, paneId: root, order: 0, fileId: 'b.md', contentType: 'file' },
    ]);
    expect(await cleanupOrphanedTabs(ws)).toBe(1);
    expect(await strip(root)).toEqual([
      { note: 'a.md', order: 1, preview: undefined },
      { note: 'b.md', order: 2, preview: undefined },
    ]);
  });

  it('clamps stored sizes and clears everything to one empty root', async () => {
    const a = await open('a.md');
    const { newPaneId } = await splitPane(ws, {
      paneId: root,
      direction: 'horizontal',
      tabOperation: { type: 'duplicate', sourceTab: a.tab },
    });
    await batchResizePanes(ws, [
      { paneId: root, size: 0.9 },
      { paneId: newPaneId, size: 0.1 },
    ]);
    let data = await fresh();
    expect(data.panes.find((p) => p.id === root)?.size).toBe(0.75);
    expect(data.panes.find((p) => p.id === newPaneId)?.size).toBe(0.25);

    const layout = await clearAllPanesAndTabs(ws);
    data = await fresh();
    expect(data.tabs).toEqual([]);
    expect(data.panes).toEqual([
      expect.objectContaining({ id: layout.rootPaneId, type: 'leaf', parentId: null }),
    ]);
    expect(data.layout).toMatchObject({
      rootPaneId: layout.rootPaneId,
      focusedPaneId: layout.rootPaneId,
      focusedTabId: null,
    });
  });

  it('rewrites the tabs of a renamed folder, and the cache sees the change at once', async () => {
    await open('Projects/a.md');
    await open('Projects.md');
    await open('Projects/sub/b.md');
    expect((await getWorkspaceData(ws)).tabs).toHaveLength(3);
    await updateTabsForFolderRename(ws, 'Projects', 'Work');
    const notes = (await getWorkspaceData(ws)).tabs.map((tab) => [tab.fileId, tab.title]);
    expect(notes).toEqual([
      ['Work/a.md', 'Work/a'],
      ['Projects.md', 'Projects.md'],
      ['Work/sub/b.md', 'Work/sub/b'],
    ]);
  });
});
