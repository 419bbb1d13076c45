// The pane layout of a workspace: one layout record naming the root pane, a
// tree of split and leaf panes, and the tabs of the leaves. Every change that
// touches more than one record runs in one read-write transaction over the
// three tables, so no window ever sees a half-made split or a tab without a
// pane; every change drops the workspace's read cache.
import type { Table } from 'dexie';

import { categoryOfPath, databaseOf, newPaneId } from '@/lib/db';
import { flushEditorSaves } from '@/lib/store/editorFlush';

import type {
  DropZone,
  LayoutRecord,
  PaneDragItem,
  PaneRecord,
  SplitDirection,
  Tab,
  TabContent,
  TabRecord,
  TabRequest,
  WorkspaceLayoutData,
} from './types';

export const ERRORS = {
  noLeaf: 'Cannot create a tab without a valid leaf pane',
  noLayout: 'Cannot create a tab without a workspace layout',
  noPane: 'Failed to find or create a valid pane',
  splitLeaf: 'Can only split leaf panes',
  notInSource: 'Cannot move a tab that is not in the source pane',
  otherWorkspace: 'Drag items within their own workspace.',
  paneGone: 'This pane is no longer available.',
  tabGone: 'This tab has moved or closed. Try dragging it again.',
  itemGone: 'This item is no longer available.',
} as const;

export const MIN_PANE_SIZE = 0.25;
export const MAX_PANE_SIZE = 0.75;
/** How long a read of the layout is served again. */
export const READ_CACHE_MS = 1_000;
/** Activations of one pane within this window are merged. */
export const ACTIVATION_MERGE_MS = 16;

export const clampPaneSize = (size: number): number =>
  Number.isFinite(size) ? Math.min(MAX_PANE_SIZE, Math.max(MIN_PANE_SIZE, size)) : 0.5;

interface Tx {
  ws: string;
  tabs: Table<TabRecord, number>;
  panes: Table<PaneRecord, string>;
  layouts: Table<LayoutRecord, number>;
}

const readCache = new Map<string, { at: number; data: WorkspaceLayoutData }>();

/**
 * Runs `work` in one read-write transaction over the layout's tables, through
 * tables bound to that transaction (so an await of a plain promise inside
 * cannot move a request out of it); the read cache goes.
 */
async function change<T>(ws: string, work: (t: Tx) => Promise<T>): Promise<T> {
  const db = databaseOf(ws);
  try {
    return await db.transaction('rw', db.tabs, db.panes, db.workspaceLayouts, (tx) =>
      work({
        ws,
        tabs: tx.table('tabs') as unknown as Table<TabRecord, number>,
        panes: tx.table('panes') as unknown as Table<PaneRecord, string>,
        layouts: tx.table('workspaceLayouts') as unknown as Table<LayoutRecord, number>,
      }),
    );
  } finally {
    readCache.delete(ws);
  }
}

/** The same work over the plain tables, read-only. */
async function read<T>(ws: string, work: (t: Tx) => Promise<T>): Promise<T> {
  const db = databaseOf(ws);
  return db.transaction('r', db.tabs, db.panes, db.workspaceLayouts, (tx) =>
    work({
      ws,
      tabs: tx.table('tabs') as unknown as Table<TabRecord, number>,
      panes: tx.table('panes') as unknown as Table<PaneRecord, string>,
      layouts: tx.table('workspaceLayouts') as unknown as Table<LayoutRecord, number>,
    }),
  );
}

// --- reads inside a transaction -------------------------------------------

const layoutIn = (t: Tx) => t.layouts.where('workspaceId').equals(t.ws).first();

async function paneIn(t: Tx, id: string | null | undefined): Promise<PaneRecord | undefined> {
  if (id === null || id === undefined) return undefined;
  const pane = await t.panes.get(id);
  return pane && pane.workspaceId === t.ws ? pane : undefined;
}

async function tabIn(t: Tx, id: number | null | undefined): Promise<Tab | undefined> {
  if (id === null || id === undefined) return undefined;
  const tab = await t.tabs.get(id);
  return tab && tab.workspaceId === t.ws ? (tab as Tab) : undefined;
}

const byOrder = (a: TabRecord, b: TabRecord) => a.order - b.order || (a.id ?? 0) - (b.id ?? 0);

async function tabsOfPane(t: Tx, paneId: string): Promise<Tab[]> {
  const tabs = (await t.tabs.where('paneId').equals(paneId).toArray()) as Tab[];
  return tabs.filter((tab) => tab.workspaceId === t.ws).sort(byOrder);
}

const allTabs = async (t: Tx) =>
  (await t.tabs.where('workspaceId').equals(t.ws).toArray()) as Tab[];
const allPanes = (t: Tx) => t.panes.where('workspaceId').equals(t.ws).toArray();

/** The first leaf under `rootId`, depth first. */
async function firstLeafIn(
  t: Tx,
  rootId: string | null | undefined,
): Promise<PaneRecord | undefined> {
  const seen = new Set<string>();
  let pane = await paneIn(t, rootId);
  while (pane && pane.type !== 'leaf' && !seen.has(pane.id)) {
    seen.add(pane.id);
    pane = await paneIn(t, pane.childIds?.[0]);
  }
  return pane?.type === 'leaf' ? pane : undefined;
}

// --- writes inside a transaction ------------------------------------------

async function setFocus(t: Tx, paneId: string, tabId: number | null): Promise<void> {
  const layout = await layoutIn(t);
  if (!layout || (layout.focusedPaneId === paneId && layout.focusedTabId === tabId)) return;
  await t.layouts.update(layout.id!, { focusedPaneId: paneId, focusedTabId: tabId });
}

async function setActive(t: Tx, pane: PaneRecord, tabId: number | null): Promise<void> {
  if (pane.activeTabId !== tabId) await t.panes.update(pane.id, { activeTabId: tabId });
  pane.activeTabId = tabId;
}

/** Gives the pane's tabs the orders `from`, `from` + 1, … in display order. */
async function renumber(t: Tx, paneId: string, from = 0): Promise<void> {
  // Only database requests may be awaited here: a transaction with nothing
  // pending at an await commits.
  const tabs = await tabsOfPane(t, paneId);
  for (const [index, tab] of tabs.entries()) {
    if (tab.order !== from + index) await t.tabs.update(tab.id, { order: from + index });
  }
}

function newRootPane(ws: string): PaneRecord {
  return {
    id: newPaneId(),
    workspaceId: ws,
    type: 'leaf',
    parentId: null,
    order: 0,
    size: 1,
    activeTabId: null,
  };
}

async function initializeIn(t: Tx): Promise<LayoutRecord> {
  const existing = await layoutIn(t);
  if (existing) return existing;
  const root = newRootPane(t.ws);
  await t.panes.add(root);
  const layout: LayoutRecord = {
    workspaceId: t.ws,
    rootPaneId: root.id,
    focusedPaneId: root.id,
    focusedTabId: null,
  };
  layout.id = await t.layouts.add(layout);
  return layout;
}

/** Puts `next` where `old` stood: in the parent's children or as the layout's root. */
async function replaceInParent(t: Tx, old: PaneRecord, nextId: string): Promise<void> {
  const parent = await paneIn(t, old.parentId);
  if (parent) {
    const childIds = (parent.childIds ?? []).map((id) => (id === old.id ? nextId : id));
    await t.panes.update(parent.id, { childIds });
    return;
  }
  const layout = await layoutIn(t);
  if (layout && layout.rootPaneId === old.id)
    await t.layouts.update(layout.id!, { rootPaneId: nextId });
}

async function removeEmptyPaneIn(t: Tx, paneId: string, force: boolean): Promise<void> {
  const pane = await paneIn(t, paneId);
  if (!pane) return;
  const tabs = await tabsOfPane(t, paneId);
  if (tabs.length > 0 && !force) return;
  const layout = await layoutIn(t);
  const isRoot = pane.parentId === null || layout?.rootPaneId === pane.id;
  if (isRoot) {
    // The root always stays; a forced removal only empties it.
    if (tabs.length > 0) await t.tabs.bulkDelete(tabs.map((tab) => tab.id));
    await setActive(t, pane, null);
    return;
  }
  if (tabs.length > 0) await t.tabs.bulkDelete(tabs.map((tab) => tab.id));
  await t.panes.delete(pane.id);
  const parent = await paneIn(t, pane.parentId);
  if (parent) {
    const remaining = (parent.childIds ?? []).filter((id) => id !== pane.id);
    if (remaining.length === 1) {
      const sibling = await paneIn(t, remaining[0]);
      if (sibling) {
        await t.panes.update(sibling.id, {
          parentId: parent.parentId,
          order: parent.order,
          size: parent.size,
        });
        await replaceInParent(t, parent, sibling.id);
        await t.panes.delete(parent.id);
      }
    } else {
      await t.panes.update(parent.id, { childIds: remaining });
      for (const [order, id] of remaining.entries()) await t.panes.update(id, { order });
    }
  }
  const after = await layoutIn(t);
  if (after && after.focusedPaneId === pane.id) {
    const leaf = await firstLeafIn(t, after.rootPaneId);
    if (leaf) await setFocus(t, leaf.id, leaf.activeTabId ?? null);
  }
}

async function splitIn(
  t: Tx,
  paneId: string,
  direction: SplitDirection,
  position: 'before' | 'after',
): Promise<{ leaf: PaneRecord; split: PaneRecord }> {
  const pane = await paneIn(t, paneId);
  if (!pane || pane.type !== 'leaf') throw new Error(ERRORS.splitLeaf);
  const split: PaneRecord = {
    id: newPaneId(),
    workspaceId: t.ws,
    type: direction,
    parentId: pane.parentId,
    order: pane.order,
    size: pane.size,
    activeTabId: null,
    childIds: [],
  };
  const leaf: PaneRecord = {
    id: newPaneId(),
    workspaceId: t.ws,
    type: 'leaf',
    parentId: split.id,
    order: position === 'before' ? 0 : 1,
    size: 0.5,
    activeTabId: null,
  };
  split.childIds = position === 'before' ? [leaf.id, pane.id] : [pane.id, leaf.id];
  await t.panes.add(split);
  await t.panes.add(leaf);
  await t.panes.update(pane.id, {
    parentId: split.id,
    order: position === 'before' ? 1 : 0,
    size: 0.5,
  });
  await replaceInParent(t, pane, split.id);
  return { leaf, split };
}

/** The new order of a tab placed at `index` among `others` (the target's tabs without it). */
async function orderAt(t: Tx, others: Tab[], index: number): Promise<number> {
  if (others.length === 0) return 0;
  if (index <= 0) {
    let first = others[0]!.order;
    if (first <= 0) {
      // Nothing fits before an order of 0: the target is renumbered from 1 first.
      for (const [i, tab] of others.entries()) await t.tabs.update(tab.id, { order: i + 1 });
      first = 1;
    }
    return Math.max(0, first - 1);
  }
  if (index >= others.length) return Math.max(0, others[others.length - 1]!.order + 1);
  return Math.max(0, (others[index - 1]!.order + others[index]!.order) / 2);
}

async function moveTabIn(
  t: Tx,
  tab: Tab,
  targetPaneId: string,
  targetIndex: number | undefined,
): Promise<Tab> {
  const target = await paneIn(t, targetPaneId);
  if (!target || target.type !== 'leaf') throw new Error(ERRORS.paneGone);
  const sourceId = tab.paneId;
  const others = (await tabsOfPane(t, target.id)).filter((other) => other.id !== tab.id);
  const order = await orderAt(t, others, targetIndex ?? others.length);
  await t.tabs.update(tab.id, { paneId: target.id, order });
  await renumber(t, target.id);
  await setActive(t, target, tab.id);
  await setFocus(t, target.id, tab.id);
  if (sourceId !== target.id) {
    const source = await paneIn(t, sourceId);
    if (source) {
      const left = await tabsOfPane(t, source.id);
      if (source.activeTabId === tab.id) await setActive(t, source, left[0]?.id ?? null);
      await renumber(t, source.id);
      if (left.length === 0) await removeEmptyPaneIn(t, source.id, false);
    }
  }
  return (await tabIn(t, tab.id))!;
}

async function addTabIn(
  t: Tx,
  pane: PaneRecord,
  fields: Omit<TabRecord, 'workspaceId' | 'paneId' | 'order'>,
): Promise<Tab> {
  const tabs = await tabsOfPane(t, pane.id);
  const order = tabs.length === 0 ? 0 : Math.max(...tabs.map((tab) => tab.order)) + 1;
  const record: TabRecord = { ...fields, workspaceId: t.ws, paneId: pane.id, order };
  const id = await t.tabs.add(record);
  const tab = { ...record, id } as Tab;
  await setActive(t, pane, id);
  await setFocus(t, pane.id, id);
  return tab;
}

/** The fields a copy of `source` keeps: same thing shown, never a preview. */
function duplicateFields(source: TabRecord): Omit<TabRecord, 'workspaceId' | 'paneId' | 'order'> {
  return {
    contentType: source.contentType ?? 'file',
    fileId: source.fileId ?? null,
    category: source.category ?? '',
    title: source.title ?? '',
    chatId: source.chatId ?? null,
    icon: source.icon ?? null,
    color: source.color ?? null,
    isNew: source.isNew ?? false,
    isDirty: false,
    isPinned: false,
    openedViaNavigation: false,
  };
}

/** True when the tab already shows what `request` asks for. */
export function tabMatches(tab: TabRecord, request: TabRequest): boolean {
  const type = request.contentType ?? 'file';
  if ((tab.contentType ?? 'file') !== type) return false;
  switch (type) {
    case 'file':
      if (request.fileId) return tab.fileId === request.fileId;
      return request.category !== undefined && !tab.fileId && tab.category === request.category;
    case 'view':
      return Boolean(request.fileId) && tab.fileId === request.fileId;
    case 'chat':
      if (request.isNew) return Boolean(tab.isNew);
      return Boolean(request.chatId) && tab.chatId === request.chatId;
    case 'graph':
      return true;
    case 'inbox':
      return request.fileId ? tab.fileId === request.fileId : !tab.fileId;
  }
}

/** True when two tabs show the same thing (a drop onto such a tab only activates it). */
function sameContent(tab: TabRecord, content: TabContent): boolean {
  const type = tab.contentType ?? 'file';
  if (type !== content.contentType) return false;
  if (type === 'graph') return true;
  if (type === 'chat') return (tab.chatId ?? null) === (content.chatId ?? null);
  return Boolean(content.fileId) && tab.fileId === content.fileId;
}

const isPreview = (tab: TabRecord) => tab.openedViaNavigation !== false && tab.isDirty === true;

function searchOf(request: TabRequest): TabRecord['search'] {
  if (!request.searchTerm) return null;
  return {
    term: request.searchTerm,
    position: request.searchPosition ?? 0,
    ...(request.searchFilters === undefined ? {} : { filters: request.searchFilters }),
  };
}

function requestFields(request: TabRequest, nav: boolean) {
  return {
    contentType: request.contentType ?? 'file',
    fileId: request.fileId ?? null,
    category: request.category ?? '',
    title: request.title ?? '',
    chatId: request.chatId ?? null,
    icon: request.icon ?? null,
    color: request.color ?? null,
    isNew: request.isNew ?? false,
    search: searchOf(request),
    isDirty: nav,
    isPinned: false,
    openedViaNavigation: nav,
  } satisfies Omit<TabRecord, 'workspaceId' | 'paneId' | 'order'>;
}

// --- the service ------------------------------------------------------------

export async function initializeWorkspace(ws: string): Promise<LayoutRecord> {
  return change(ws, initializeIn);
}

/** The layout, panes and tabs, served from the read cache while it is fresh. */
export async function getWorkspaceData(ws: string): Promise<WorkspaceLayoutData> {
  const cached = readCache.get(ws);
  if (cached && Date.now() - cached.at < READ_CACHE_MS) return cached.data;
  const data = await read(ws, async (t) => ({
    layout: (await layoutIn(t)) ?? null,
    panes: await allPanes(t),
    tabs: await allTabs(t),
  }));
  readCache.set(ws, { at: Date.now(), data });
  return data;
}

export async function paneExists(ws: string, paneId: string): Promise<boolean> {
  return read(ws, async (t) => Boolean(await paneIn(t, paneId)));
}

export async function getPanes(ws: string): Promise<PaneRecord[]> {
  return read(ws, allPanes);
}

/** A new leaf pane outside the tree (the create-tab operation's last resort). */
export async function createPane(ws: string): Promise<PaneRecord> {
  return change(ws, async (t) => {
    const pane: PaneRecord = { ...newRootPane(ws), size: 1 };
    await t.panes.add(pane);
    return pane;
  });
}

export async function removeEmptyPane(ws: string, paneId: string, force = false): Promise<void> {
  await change(ws, (t) => removeEmptyPaneIn(t, paneId, force));
}

export async function cleanupEmptyPanes(ws: string): Promise<void> {
  await change(ws, async (t) => {
    const tabs = await allTabs(t);
    const used = new Set(tabs.map((tab) => tab.paneId));
    for (const pane of await allPanes(t)) {
      if (pane.type === 'leaf' && !used.has(pane.id)) await removeEmptyPaneIn(t, pane.id, true);
    }
  });
}

export async function resizePane(ws: string, paneId: string, size: number): Promise<void> {
  await batchResizePanes(ws, [{ paneId, size }]);
}

export async function batchResizePanes(
  ws: string,
  sizes: readonly { paneId: string; size: number }[],
): Promise<void> {
  await change(ws, async (t) => {
    for (const { paneId, size } of sizes) {
      if (await paneIn(t, paneId)) await t.panes.update(paneId, { size: clampPaneSize(size) });
    }
  });
}

/** Deletes every pane and tab of the workspace and leaves one empty root pane. */
export async function clearAllPanesAndTabs(ws: string): Promise<LayoutRecord> {
  return change(ws, async (t) => {
    await t.tabs.where('workspaceId').equals(ws).delete();
    await t.panes.where('workspaceId').equals(ws).delete();
    const root = newRootPane(ws);
    await t.panes.add(root);
    const layout = await layoutIn(t);
    const next: LayoutRecord = {
      ...(layout ?? {}),
      workspaceId: ws,
      rootPaneId: root.id,
      focusedPaneId: root.id,
      focusedTabId: null,
    };
    next.id = await t.layouts.put(next);
    return next;
  });
}

export interface TabResult {
  tab: Tab;
  /** "activated" when an open tab was reused. */
  status: 'created' | 'replaced' | 'activated';
  paneId: string;
}

/** Opens `request` in `paneId`, reusing a tab that already shows it. */
export async function createOrActivateTab(
  ws: string,
  paneId: string,
  request: TabRequest,
): Promise<TabResult> {
  const nav = Boolean(request.openedViaNavigation);
  return change(ws, async (t) => {
    const pane = await paneIn(t, paneId);
    const candidates = request.forceCreate
      ? pane
        ? await tabsOfPane(t, pane.id)
        : []
      : (await allTabs(t)).sort(
          // The requested pane's own tab first.
          (a, b) => Number(b.paneId === paneId) - Number(a.paneId === paneId) || byOrder(a, b),
        );
    const found = candidates.find((tab) => tabMatches(tab, request));
    if (found) {
      const owner = await paneIn(t, found.paneId);
      if (owner) {
        await setActive(t, owner, found.id);
        await setFocus(t, owner.id, found.id);
        if (request.searchTerm !== undefined || request.searchPosition !== undefined) {
          const search = searchOf(request);
          await t.tabs.update(found.id, { search });
          found.search = search;
        }
        return { tab: found, status: 'activated', paneId: owner.id };
      }
    }
    if (!pane || pane.type !== 'leaf') throw new Error(ERRORS.noLeaf);
    if (!(await layoutIn(t))) throw new Error(ERRORS.noLayout);
    const tabs = await tabsOfPane(t, pane.id);
    const active = tabs.find((tab) => tab.id === pane.activeTabId);
    const emptyFileTab =
      active && active.fileId == null && (active.contentType ?? 'file') === 'file';
    if (active && (emptyFileTab || (nav && isPreview(active)))) {
      const fields = requestFields(request, nav);
      await t.tabs.update(active.id, fields);
      await setFocus(t, pane.id, active.id);
      return { tab: { ...active, ...fields }, status: 'replaced', paneId: pane.id };
    }
    if (nav) {
      const previews = tabs.filter(
        (tab) => tab.openedViaNavigation === true && tab.isDirty === true,
      );
      if (previews.length > 0) await t.tabs.bulkDelete(previews.map((tab) => tab.id));
    }
    const tab = await addTabIn(t, pane, requestFields(request, nav));
    return { tab, status: 'created', paneId: pane.id };
  });
}

/** Initialises the workspace and opens `request` in its focused pane. */
export async function initializeWorkspaceWithTab(
  ws: string,
  request: TabRequest,
): Promise<TabResult> {
  const layout = await initializeWorkspace(ws);
  return createOrActivateTab(ws, layout.focusedPaneId ?? layout.rootPaneId, request);
}

export interface Activation {
  tab: Tab;
  /** The pane's active tab before this activation. */
  previousTabId: number | null;
}

interface PendingActivation {
  tabId: number;
  waiters: { resolve(value: Activation): void; reject(reason: unknown): void }[];
}

const pendingActivations = new Map<string, PendingActivation>();

async function applyActivation(ws: string, paneId: string, tabId: number): Promise<Activation> {
  return change(ws, async (t) => {
    const pane = await paneIn(t, paneId);
    if (!pane || pane.type !== 'leaf') throw new Error(ERRORS.paneGone);
    const tab = await tabIn(t, tabId);
    if (!tab || tab.paneId !== paneId) throw new Error(ERRORS.itemGone);
    const previousTabId = pane.activeTabId ?? null;
    await setActive(t, pane, tab.id);
    await setFocus(t, pane.id, tab.id);
    return { tab, previousTabId };
  });
}

/**
 * Makes the tab its pane's active tab and the layout's focus. Calls for one
 * pane within 16 ms are merged: only the last tab is applied, and every
 * caller is answered with its result.
 */
export function activateTab(ws: string, tabId: number, paneId: string): Promise<Activation> {
  const key = `${ws}\u0000${paneId}`;
  return new Promise<Activation>((resolve, reject) => {
    const known = pendingActivations.get(key);
    if (known) {
      known.tabId = tabId;
      known.waiters.push({ resolve, reject });
      return;
    }
    const pending: PendingActivation = { tabId, waiters: [{ resolve, reject }] };
    pendingActivations.set(key, pending);
    setTimeout(() => {
      pendingActivations.delete(key);
      applyActivation(ws, paneId, pending.tabId).then(
        (result) => pending.waiters.forEach((waiter) => waiter.resolve(result)),
        (error: unknown) => pending.waiters.forEach((waiter) => waiter.reject(error)),
      );
    }, ACTIVATION_MERGE_MS);
  });
}

export async function updateTabState(
  ws: string,
  tabId: number,
  changes: Partial<Omit<TabRecord, 'id' | 'workspaceId'>>,
): Promise<void> {
  await change(ws, async (t) => {
    if (await tabIn(t, tabId)) await t.tabs.update(tabId, changes);
  });
}

async function closeTabsIn(t: Tx, ids: readonly number[]): Promise<number> {
  const closing = new Set(ids);
  const tabs: Tab[] = [];
  for (const id of closing) {
    const tab = await tabIn(t, id);
    if (tab) tabs.push(tab);
  }
  if (tabs.length === 0) return 0;
  const layout = await layoutIn(t);
  const paneIds = [...new Set(tabs.map((tab) => tab.paneId))];
  const nextActive = new Map<string, number | null>();
  for (const paneId of paneIds) {
    const pane = await paneIn(t, paneId);
    if (!pane) continue;
    const inPane = await tabsOfPane(t, paneId);
    let next = pane.activeTabId ?? null;
    if (next === null || closing.has(next)) {
      const at = inPane.findIndex((tab) => tab.id === pane.activeTabId);
      const after = at < 0 ? [] : inPane.slice(at + 1);
      const before = at < 0 ? inPane : inPane.slice(0, at).reverse();
      next =
        after.find((tab) => !closing.has(tab.id))?.id ??
        before.find((tab) => !closing.has(tab.id))?.id ??
        null;
    }
    nextActive.set(paneId, next);
    await setActive(t, pane, next);
  }
  await t.tabs.bulkDelete(tabs.map((tab) => tab.id));
  if (layout && layout.focusedTabId !== null && closing.has(layout.focusedTabId)) {
    const owner = tabs.find((tab) => tab.id === layout.focusedTabId)!.paneId;
    const next = nextActive.get(owner) ?? null;
    if (next !== null) await setFocus(t, owner, next);
    else await t.layouts.update(layout.id!, { focusedTabId: null });
  }
  for (const paneId of paneIds) {
    if ((await tabsOfPane(t, paneId)).length === 0) await removeEmptyPaneIn(t, paneId, false);
  }
  return tabs.length;
}

/** Closes the tabs; an emptied pane goes (the root only loses its active tab). Answers the count. */
export async function closeTabs(ws: string, ids: readonly number[]): Promise<number> {
  return change(ws, (t) => closeTabsIn(t, ids));
}

export async function closeTab(ws: string, id: number): Promise<number> {
  return closeTabs(ws, [id]);
}

type Resource = { chatId: string } | { fileId: string };

const isResourceTab = (tab: TabRecord, resource: Resource) =>
  'chatId' in resource
    ? tab.contentType === 'chat' && tab.chatId === resource.chatId
    : tab.contentType === 'inbox' && tab.fileId === resource.fileId;

/** Changes the tabs of one chat or one inbox note. */
export async function updateResourceTabs(
  ws: string,
  resource: Resource,
  changes: Partial<Omit<TabRecord, 'id' | 'workspaceId' | 'paneId'>>,
): Promise<void> {
  await change(ws, async (t) => {
    for (const tab of await allTabs(t)) {
      if (isResourceTab(tab, resource)) await t.tabs.update(tab.id, changes);
    }
  });
}

export async function closeResourceTabs(ws: string, resource: Resource): Promise<number> {
  return change(ws, async (t) =>
    closeTabsIn(
      t,
      (await allTabs(t)).filter((tab) => isResourceTab(tab, resource)).map((tab) => tab.id),
    ),
  );
}

/** Deletes tabs whose pane is gone; panes holding negative orders are renumbered from 1. */
export async function cleanupOrphanedTabs(ws: string): Promise<number> {
  return change(ws, async (t) => {
    const leaves = new Set((await allPanes(t)).filter((p) => p.type === 'leaf').map((p) => p.id));
    const tabs = await allTabs(t);
    const orphans = tabs.filter((tab) => !leaves.has(tab.paneId));
    if (orphans.length > 0) await t.tabs.bulkDelete(orphans.map((tab) => tab.id));
    const negative = new Set(
      tabs.filter((tab) => leaves.has(tab.paneId) && !(tab.order >= 0)).map((tab) => tab.paneId),
    );
    for (const paneId of negative) await renumber(t, paneId, 1);
    return orphans.length;
  });
}

const withoutMd = (id: string) => id.replace(/\.md$/, '');

export async function updateTabsForFileRename(
  ws: string,
  oldId: string,
  newId: string,
  title?: string,
): Promise<void> {
  await change(ws, async (t) => {
    for (const tab of await allTabs(t)) {
      if ((tab.contentType ?? 'file') === 'file' && tab.fileId === oldId) {
        await t.tabs.update(tab.id, { fileId: newId, title: title ?? withoutMd(newId) });
      }
    }
  });
}

async function rewriteFolder(ws: string, oldFolder: string, newFolder: string, itself: boolean) {
  await change(ws, async (t) => {
    for (const tab of await allTabs(t)) {
      const id = tab.fileId;
      if (!id || !(id.startsWith(`${oldFolder}/`) || (itself && id === oldFolder))) continue;
      const next = id.replace(oldFolder, newFolder);
      await t.tabs.update(tab.id, { fileId: next, title: withoutMd(next) });
    }
  });
}

export async function updateTabsForFolderMove(ws: string, oldFolder: string, newFolder: string) {
  await rewriteFolder(ws, oldFolder, newFolder, false);
}

export async function updateTabsForFolderRename(ws: string, oldFolder: string, newFolder: string) {
  await rewriteFolder(ws, oldFolder, newFolder, true);
}

/** Copies a changed view's title, icon and colour to its tabs. */
export async function updateTabsForView(
  ws: string,
  view: { id: string; name?: string; title?: string; icon?: string | null; color?: string | null },
): Promise<void> {
  await change(ws, async (t) => {
    for (const tab of await allTabs(t)) {
      if (tab.contentType !== 'view' || tab.fileId !== view.id) continue;
      await t.tabs.update(tab.id, {
        title: view.title ?? view.name ?? tab.title,
        icon: view.icon ?? null,
        color: view.color ?? null,
      });
    }
  });
}

export async function closeFileTabs(ws: string, fileId: string): Promise<number> {
  return change(ws, async (t) =>
    closeTabsIn(
      t,
      (await allTabs(t))
        .filter((tab) => (tab.contentType ?? 'file') === 'file' && tab.fileId === fileId)
        .map((tab) => tab.id),
    ),
  );
}

export async function closeFolderTabs(
  ws: string,
  folderId: string,
  separator = '/',
): Promise<number> {
  return change(ws, async (t) =>
    closeTabsIn(
      t,
      (await allTabs(t))
        .filter((tab) => tab.fileId?.startsWith(`${folderId}${separator}`))
        .map((tab) => tab.id),
    ),
  );
}

export interface SplitOptions {
  paneId: string;
  direction: SplitDirection;
  position?: 'before' | 'after';
  tabOperation?: { type: 'move'; tabId: number } | { type: 'duplicate'; sourceTab: TabRecord };
  /** Without a tab operation: move the pane's active tab into the new pane. */
  moveActiveTab?: boolean;
}

export async function splitPane(
  ws: string,
  options: SplitOptions,
): Promise<{ newPaneId: string; parentPaneId: string }> {
  return change(ws, async (t) => {
    const source = await paneIn(t, options.paneId);
    if (!source || source.type !== 'leaf') throw new Error(ERRORS.splitLeaf);
    let operation = options.tabOperation;
    if (!operation && options.moveActiveTab && source.activeTabId !== null) {
      operation = { type: 'move', tabId: source.activeTabId };
    }
    let moving: Tab | undefined;
    if (operation?.type === 'move') {
      moving = await tabIn(t, operation.tabId);
      if (!moving || moving.paneId !== source.id) throw new Error(ERRORS.notInSource);
    }
    const { leaf, split } = await splitIn(
      t,
      source.id,
      options.direction,
      options.position ?? 'after',
    );
    if (moving) {
      await t.tabs.update(moving.id, { paneId: leaf.id, order: 0 });
      const left = await tabsOfPane(t, source.id);
      if (source.activeTabId === moving.id) await setActive(t, source, left[0]?.id ?? null);
      await setActive(t, leaf, moving.id);
      await setFocus(t, leaf.id, moving.id);
      if (left.length === 0) await removeEmptyPaneIn(t, source.id, false);
    } else if (operation?.type === 'duplicate') {
      await addTabIn(t, leaf, duplicateFields(operation.sourceTab));
    } else {
      await setFocus(t, leaf.id, null);
    }
    return { newPaneId: leaf.id, parentPaneId: split.id };
  });
}

/** Adds a copy of `sourceTab` at the end of the pane and activates it. */
export async function createDuplicateTab(
  ws: string,
  sourceTab: TabRecord,
  paneId: string,
): Promise<Tab> {
  return change(ws, async (t) => {
    const pane = await paneIn(t, paneId);
    if (!pane || pane.type !== 'leaf') throw new Error(ERRORS.noLeaf);
    return addTabIn(t, pane, duplicateFields(sourceTab));
  });
}

export async function moveTab(
  ws: string,
  options: { tabId: number; targetPaneId: string; targetIndex?: number },
): Promise<Tab> {
  return change(ws, async (t) => {
    const tab = await tabIn(t, options.tabId);
    if (!tab) throw new Error(ERRORS.tabGone);
    return moveTabIn(t, tab, options.targetPaneId, options.targetIndex);
  });
}

const sideSplits: Record<Exclude<DropZone, 'center'>, [SplitDirection, 'before' | 'after']> = {
  left: ['horizontal', 'before'],
  right: ['horizontal', 'after'],
  top: ['vertical', 'before'],
  bottom: ['vertical', 'after'],
};

/** The ids under which the editors of these tabs register. */
export const editorIdsOf = (tabs: readonly TabRecord[]) =>
  tabs.flatMap((tab) => {
    if (tab.id === undefined) return [];
    if (tab.contentType === 'inbox') return [`inbox-pane-editor-${tab.id}`];
    return (tab.contentType ?? 'file') === 'file' && tab.fileId ? [`editor-${tab.id}`] : [];
  });

function categoryOfContent(content: TabContent): string {
  switch (content.contentType) {
    case 'chat':
      return 'chat';
    case 'view':
      return 'views';
    case 'inbox':
      return 'inbox';
    case 'graph':
      return 'graph';
    case 'file':
      return content.fileId ? categoryOfPath(content.fileId) : '';
  }
}

export interface DropResult {
  /** Where the item went; null when the drop changed nothing. */
  paneId: string | null;
  tab: Tab | null;
}

/** Places a dragged tab or sidebar item on a pane, splitting it for a side zone. */
export async function dropPaneItem(
  ws: string,
  options: { paneId: string; item: PaneDragItem; zone: DropZone; targetIndex?: number },
): Promise<DropResult> {
  const { item, zone } = options;
  if (item.workspaceId !== ws) throw new Error(ERRORS.otherWorkspace);
  const reorderOnly = item.type === 'tab' && item.paneId === options.paneId && zone === 'center';
  if (!reorderOnly) {
    const { tabs } = await getWorkspaceData(ws).catch(() => ({ tabs: [] as Tab[] }));
    await flushEditorSaves(editorIdsOf(tabs));
  }
  return change(ws, async (t) => {
    let target = await paneIn(t, options.paneId);
    if (!target || target.type !== 'leaf') throw new Error(ERRORS.paneGone);
    let dragged: Tab | undefined;
    if (item.type === 'tab') {
      dragged = await tabIn(t, item.tabId);
      if (!dragged || dragged.paneId !== item.paneId) throw new Error(ERRORS.tabGone);
    }
    let targetTabs = await tabsOfPane(t, target.id);
    if (zone !== 'center' && targetTabs.length > 0) {
      if (dragged && dragged.paneId === target.id && targetTabs.length === 1) {
        return { paneId: null, tab: null };
      }
      const [direction, position] = sideSplits[zone];
      target = (await splitIn(t, target.id, direction, position)).leaf;
      targetTabs = [];
    }
    const content: TabContent | undefined =
      item.type === 'tab' ? dragged : item.content?.contentType ? item.content : undefined;
    if (!content) throw new Error(ERRORS.itemGone);
    const existing = targetTabs.find((tab) => tab.id !== dragged?.id && sameContent(tab, content));
    let placed: Tab;
    if (existing) {
      if (dragged && dragged.paneId !== target.id) await closeTabsIn(t, [dragged.id]);
      placed = existing;
      target = (await paneIn(t, target.id)) ?? target;
    } else if (dragged) {
      placed = await moveTabIn(t, dragged, target.id, options.targetIndex);
    } else {
      const fields = {
        ...duplicateFields({
          workspaceId: ws,
          paneId: target.id,
          order: 0,
          contentType: content.contentType,
          fileId: content.fileId ?? null,
          chatId: content.chatId ?? null,
          title: content.title ?? '',
          icon: content.icon ?? null,
          color: content.color ?? null,
          category: categoryOfContent(content),
          isDirty: false,
          isPinned: false,
        }),
      };
      placed = await addTabIn(t, target, fields);
      if (options.targetIndex !== undefined) {
        placed = await moveTabIn(t, placed, target.id, options.targetIndex);
      }
    }
    if (dragged && dragged.paneId !== target.id && (await paneIn(t, dragged.paneId))) {
      await renumber(t, dragged.paneId);
    }
    const finalTarget = await paneIn(t, target.id);
    if (finalTarget) {
      await setActive(t, finalTarget, placed.id);
      await setFocus(t, finalTarget.id, placed.id);
    }
    return { paneId: target.id, tab: (await tabIn(t, placed.id)) ?? placed };
  });
}

export const layoutService = {
  initializeWorkspace,
  removeEmptyPane,
  cleanupEmptyPanes,
  resizePane,
  batchResizePanes,
  getWorkspaceData,
  paneExists,
  getPanes,
  createPane,
  clearAllPanesAndTabs,
  initializeWorkspaceWithTab,
  createOrActivateTab,
  activateTab,
  updateTabState,
  closeTabs,
  closeTab,
  updateResourceTabs,
  closeResourceTabs,
  cleanupOrphanedTabs,
  updateTabsForFileRename,
  updateTabsForView,
  updateTabsForFolderMove,
  updateTabsForFolderRename,
  splitPane,
  dropPaneItem,
  moveTab,
  createDuplicateTab,
  closeFileTabs,
  closeFolderTabs,
};
