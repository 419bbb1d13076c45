import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';

import { dbKeys, syncFolderConfigs, useDbQuery, workspaceDatabase } from '@/lib/db';
import type { WorkspaceDatabase } from '@/lib/db';
import {
  EMPTY_SNAPSHOT,
  HistoryBook,
  SplitPaneContext,
  entryOfTab,
  followTab,
  layoutService as service,
  openTab,
  openTabHooks,
  recordVisit,
  requestOfEntry,
} from '@/lib/panes';
import type {
  LayoutRecord,
  PaneRecord,
  PaneSnapshot,
  SplitPaneActions,
  SplitPaneStore,
  Tab,
  TabRecord,
} from '@/lib/panes';
import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace } from '@/lib/store/selectors';
import { migrateWorkspaceSettings } from '@/lib/store/settingsMigration';
import { splitPane } from '@/lib/store/smallSlices';

import { startupPaint, useStartupBlocker } from '../startup/startupPaint';

/** The window's pane histories: window memory, seeded once from the stored tabs. */
export const paneHistory = new HistoryBook();
let historySeeded = false;
/** The start-up destination is opened once per window start. */
let destinationTaken = false;

/** The delay before the idle start-up work of a workspace. */
const IDLE_WORK_MS = 500;
/**
 * How long that work then waits for an idle moment at most: the window's
 * first screens of a large workspace keep it busy for seconds, and the work
 * itself (a few host calls and counts) does not delay a frame.
 */
const IDLE_WORK_WAIT_MS = 200;

const readLayout = (db: WorkspaceDatabase, ws: string) =>
  db.workspaceLayouts
    .where('workspaceId')
    .equals(ws)
    .first()
    .then((layout) => (layout ?? null) as LayoutRecord | null);
const readPanes = (db: WorkspaceDatabase, ws: string) =>
  db.panes.where('workspaceId').equals(ws).toArray() as unknown as Promise<PaneRecord[]>;
const readTabs = (db: WorkspaceDatabase, ws: string) =>
  db.tabs.where('workspaceId').equals(ws).toArray() as unknown as Promise<Tab[]>;

/**
 * Runs `work` when the window is idle, or after `timeout` ms at most (WebKitGTK
 * has no idle callback: a timer stands in).
 */
function whenIdle(work: () => void, timeout: number): () => void {
  const win = window as Window & {
    requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (win.requestIdleCallback) {
    const id = win.requestIdleCallback(work, { timeout });
    return () => win.cancelIdleCallback?.(id);
  }
  const id = setTimeout(work, 0);
  return () => clearTimeout(id);
}

const today = () => {
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
};

/** The snapshot with the activations not yet written shown as done. */
function withOverrides(
  layout: LayoutRecord | null,
  panes: PaneRecord[],
  tabs: Tab[],
  overrides: ReadonlyMap<string, number>,
  lastOverride: string | null,
): PaneSnapshot {
  if (overrides.size === 0) return { layout, panes, tabs, isInitialized: true };
  const shownPanes = panes.map((pane) =>
    overrides.has(pane.id) ? { ...pane, activeTabId: overrides.get(pane.id)! } : pane,
  );
  const shownLayout =
    layout && lastOverride && overrides.has(lastOverride)
      ? { ...layout, focusedPaneId: lastOverride, focusedTabId: overrides.get(lastOverride)! }
      : layout;
  return { layout: shownLayout, panes: shownPanes, tabs, isInitialized: true };
}

type Overrides = { map: ReadonlyMap<string, number>; last: string | null };

function dropOverride(before: Overrides, paneId: string, tabId: number): Overrides {
  if (before.map.get(paneId) !== tabId) return before;
  const map = new Map(before.map);
  map.delete(paneId);
  return { map, last: before.last === paneId ? null : before.last };
}

/**
 * Holds the current workspace's panes and tabs for the routes below it: a
 * snapshot of the live layout with activations shown before they are
 * written, the actions on the layout, the per-pane history, the start-up
 * destination and the workspace's idle start-up work.
 */
export function PaneProvider({ ready, children }: { ready: boolean; children: ReactNode }) {
  const dispatch = useAppDispatch();
  const workspace = useAppSelector(selectCurrentWorkspace);
  const uuid = workspace?.uuid ?? null;
  const sliceInitialized = useAppSelector((state) => state.splitPane.isInitialized);
  const ws = uuid ?? '';
  const enabled = uuid !== null;
  const layoutQuery = useDbQuery(dbKeys.layout(ws), (db) => readLayout(db, ws), { enabled });
  const panesQuery = useDbQuery(dbKeys.panes(ws), (db) => readPanes(db, ws), { enabled });
  const tabsQuery = useDbQuery(dbKeys.tabs(ws), (db) => readTabs(db, ws), { enabled });
  const layout = layoutQuery.data;
  const panes = panesQuery.data;
  const tabs = tabsQuery.data;
  const loaded = enabled && layout !== undefined && panes !== undefined && tabs !== undefined;
  const [failed, setFailed] = useState<string | null>(null);
  const [overrides, setOverrides] = useState<Overrides>({ map: new Map(), last: null });
  // Activations whose write is done: their override goes with the next live answer.
  const written = useRef(new Map<string, number>());
  const dbFailed = Boolean(layoutQuery.error ?? panesQuery.error ?? tabsQuery.error);

  const snapshot = useMemo<PaneSnapshot>(
    () =>
      loaded ? withOverrides(layout, panes, tabs, overrides.map, overrides.last) : EMPTY_SNAPSHOT,
    [loaded, layout, panes, tabs, overrides],
  );

  // Settings are read when needed, not followed: a change of them must not rebuild the actions.
  const settings = useRef(workspace?.settings);
  settings.current = workspace?.settings;
  const current = useRef(snapshot);
  current.current = snapshot;

  const listeners = useRef(new Set<() => void>());
  const store = useMemo<SplitPaneStore>(() => {
    const focusedPane = () => {
      const shown = current.current;
      return shown.layout?.focusedPaneId ?? shown.layout?.rootPaneId ?? null;
    };
    const env = () => ({ workspaceId: uuid, focusedPaneId: focusedPane(), dispatch });
    const visit = (tab: TabRecord) => {
      if (!uuid) return;
      recordVisit(uuid, tab);
      followTab(dispatch, tab);
      if ((tab.contentType ?? 'file') === 'file' && tab.fileId) {
        const noteId = tab.fileId;
        Promise.resolve()
          .then(() => openTabHooks().prefetchContent(uuid, noteId))
          .catch(() => undefined);
      }
    };
    const need = () => {
      if (!uuid) throw new Error('No target pane available');
      return uuid;
    };
    const actions: SplitPaneActions = {
      async createOrActivateTab(request) {
        const paneId = request.paneId ?? focusedPane();
        if (!paneId) throw new Error('No target pane available');
        return openTab({ ...request, paneId }, env());
      },
      async activateTab(tabId, paneId) {
        const ws = need();
        setOverrides((before) => ({ map: new Map(before.map).set(paneId, tabId), last: paneId }));
        dispatch(splitPane.actions.setFocusedPane(paneId));
        try {
          const { tab, previousTabId } = await service.activateTab(ws, tabId, paneId);
          written.current.set(paneId, tabId);
          if (previousTabId !== tab.id) visit(tab);
        } catch (error) {
          // The previous snapshot comes back.
          setOverrides((before) => dropOverride(before, paneId, tabId));
          throw error;
        }
      },
      closeTab: (tabId) => service.closeTab(need(), tabId),
      closeTabs: (tabIds) => service.closeTabs(need(), tabIds),
      async moveTab(options) {
        await service.moveTab(need(), options);
      },
      splitPane: (options) => service.splitPane(need(), options),
      updateTabState: (tabId, changes) => service.updateTabState(need(), tabId, changes),
      resizePane: (paneId, size) => service.resizePane(need(), paneId, size),
      batchResizePanes: (sizes) => service.batchResizePanes(need(), sizes),
      cleanupEmptyPanes: () => service.cleanupEmptyPanes(need()),
      cleanupOrphanedTabs: () => service.cleanupOrphanedTabs(need()),
      async dropPaneItem(options) {
        const result = await service.dropPaneItem(need(), options);
        if (result.paneId && result.tab) {
          dispatch(splitPane.actions.setFocusedPane(result.paneId));
          visit(result.tab);
        }
        return result;
      },
      async closePane(paneId) {
        const ws = need();
        const ids = current.current.tabs
          .filter((tab) => tab.paneId === paneId)
          .map((tab) => tab.id);
        if (ids.length > 0) await service.closeTabs(ws, ids);
        else await service.removeEmptyPane(ws, paneId, true);
      },
      navigate: (paneId, step) =>
        paneHistory.go(paneId, step, (entry) =>
          openTab({ ...requestOfEntry(entry), paneId }, env()),
        ),
    };
    return {
      workspaceId: uuid,
      getSnapshot: () => current.current,
      subscribe: (listener) => {
        listeners.current.add(listener);
        return () => listeners.current.delete(listener);
      },
      actions,
    };
  }, [uuid, dispatch]);

  useLayoutEffect(() => {
    for (const listener of listeners.current) listener();
  }, [snapshot]);

  // The live answer after a write replaces the activation shown ahead of it.
  useEffect(() => {
    if (!panes || written.current.size === 0) return;
    const done = [...written.current];
    written.current.clear();
    setOverrides((before) =>
      done.reduce((next, [paneId, tabId]) => dropOverride(next, paneId, tabId), before),
    );
  }, [panes, layout]);

  // 1. The first frame waits for the layout (or for its creation to fail).
  const hasLayout = loaded && layout !== null;
  useStartupBlocker('workspace-layout', !uuid || hasLayout || dbFailed || failed === uuid);
  useEffect(() => {
    if (ready && (loaded || dbFailed || failed === uuid || !uuid)) startupPaint.markReady();
  }, [ready, loaded, dbFailed, failed, uuid]);

  // 2. A workspace without a layout gets one, once.
  const initialising = useRef<string | null>(null);
  useEffect(() => {
    if (!uuid || !loaded || layout !== null || initialising.current === uuid) return;
    initialising.current = uuid;
    dispatch(splitPane.actions.resetState());
    service
      .initializeWorkspace(uuid)
      .then(() => service.cleanupOrphanedTabs(uuid))
      .catch(() => setFailed(uuid));
  }, [uuid, loaded, layout, dispatch]);

  // 3. The store follows the layout's focused pane.
  const focusedPaneId = layout?.focusedPaneId ?? null;
  useEffect(() => {
    if (!hasLayout) return;
    if (!sliceInitialized) dispatch(splitPane.actions.setInitialized(true));
    dispatch(splitPane.actions.setFocusedPane(focusedPaneId));
  }, [hasLayout, sliceInitialized, focusedPaneId, dispatch]);

  // 5. History: seeded once per window from the stored tabs, then one entry per activation.
  useEffect(() => {
    if (!hasLayout) return;
    const byPane = new Map<string, Tab[]>();
    for (const tab of snapshot.tabs)
      byPane.set(tab.paneId, [...(byPane.get(tab.paneId) ?? []), tab]);
    if (!historySeeded) {
      historySeeded = true;
      for (const [paneId, paneTabs] of byPane) {
        const entries = paneTabs
          .sort((a, b) => a.order - b.order)
          .map(entryOfTab)
          .filter((entry) => entry !== null);
        paneHistory.seed(paneId, entries);
      }
    }
    for (const pane of snapshot.panes) {
      if (pane.type !== 'leaf' || pane.activeTabId === null) continue;
      const tab = snapshot.tabs.find((each) => each.id === pane.activeTabId);
      const entry = tab ? entryOfTab(tab) : null;
      if (entry) paneHistory.push(pane.id, entry);
    }
  }, [hasLayout, snapshot]);

  // 6. The start-up destination, once per window start.
  const onStartup = String(workspace?.settings?.onStartup ?? 'lastTab');
  const [destinationDone, setDestinationDone] = useState(
    destinationTaken || onStartup === 'lastTab',
  );
  useStartupBlocker('startup-destination', !uuid || destinationDone || dbFailed || failed === uuid);
  useEffect(() => {
    if (!uuid || !hasLayout || destinationTaken) return;
    destinationTaken = true;
    const settingsNow = settings.current ?? {};
    const open = store.actions.createOrActivateTab;
    const opening = async () => {
      switch (settingsNow.onStartup) {
        case 'newTab':
          await open({ contentType: 'file', fileId: null, title: 'New Tab', forceCreate: true });
          break;
        case 'askVellaris':
          await open({ contentType: 'chat', isNew: true, title: '' });
          break;
        case 'dailyNote': {
          const date = today();
          const noteId = `Daily/${date}.md`;
          Promise.resolve()
            .then(() => openTabHooks().prefetchContent(uuid, noteId))
            .catch(() => undefined);
          await open({ contentType: 'file', fileId: noteId, category: 'daily', title: date });
          break;
        }
        case 'views': {
          const viewId = settingsNow.homePageViewId;
          if (typeof viewId !== 'string' || !viewId) break;
          const view = (await workspaceDatabase(uuid).views.get(viewId)) as
            { name?: string; icon?: string; color?: string } | undefined;
          if (view) {
            await open({
              contentType: 'view',
              fileId: viewId,
              title: view.name ?? '',
              icon: view.icon ?? null,
              color: view.color ?? null,
            });
          }
          break;
        }
        default:
          break;
      }
    };
    opening()
      .catch(() => undefined)
      .finally(() => {
        const shown = current.current;
        for (const pane of shown.panes) {
          const tab = shown.tabs.find((each) => each.id === pane.activeTabId);
          if (tab && (tab.contentType ?? 'file') === 'file' && tab.fileId) {
            const noteId = tab.fileId;
            Promise.resolve()
              .then(() => openTabHooks().prefetchContent(uuid, noteId))
              .catch(() => undefined);
          }
        }
        setDestinationDone(true);
      });
  }, [uuid, hasLayout, store]);

  // 7. The workspace's idle start-up work: synchronisation, folder settings, settings migration.
  const path = workspace?.path;
  useEffect(() => {
    if (!uuid) return undefined;
    let cancelIdle: (() => void) | undefined;
    const timer = setTimeout(() => {
      cancelIdle = whenIdle(() => {
        // The folder-configuration scan walks the whole folder: it waits for
        // the opening check, which an unchanged workspace answers at once.
        Promise.resolve()
          .then(() => openTabHooks().syncWorkspace(uuid))
          .catch(() => undefined)
          .then(() => (path ? syncFolderConfigs(uuid, path) : undefined))
          .catch(() => undefined);
        const migrated = migrateWorkspaceSettings(settings.current ?? {});
        if (migrated) dispatch(UPDATE_WORKSPACE_SETTINGS({ uuid, settings: migrated }));
      }, IDLE_WORK_WAIT_MS);
    }, IDLE_WORK_MS);
    return () => {
      clearTimeout(timer);
      cancelIdle?.();
    };
  }, [uuid, path, dispatch]);

  return <SplitPaneContext.Provider value={store}>{children}</SplitPaneContext.Provider>;
}
