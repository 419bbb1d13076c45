// The start-up warm-up of a workspace: the pane layout is read before the
// first screen mounts, so the panes draw from the cache at once; the lists
// the first screen shows next are fetched alongside.
import type { QueryClient } from '@tanstack/react-query';

import { workspaceDatabase } from './database';
import { readFolderConfigs } from './folderConfigs';
import { dbKeys } from './queryClient';
import type { WorkspaceDatabase } from './schema';

const TIME_SORTS = new Set(['created_at', '-created_at', 'modified_at', '-modified_at']);

export interface WarmUpContext {
  workspaceId: string;
  path: string;
  workspaceSettings: Record<string, unknown>;
  globalSidebarOpen: boolean;
}

/** The parts of the warm-up that their screens bring; empty until then. */
export interface WarmUpHooks {
  /** The active tabs' note contents (the tabs as just cached). */
  activeTabContents(context: WarmUpContext, client: QueryClient): Promise<void> | void;
  savedViews(context: WarmUpContext, client: QueryClient): Promise<void> | void;
  panelChunks(context: WarmUpContext): Promise<void> | void;
}

let hooks: WarmUpHooks = {
  activeTabContents: () => undefined,
  savedViews: () => undefined,
  panelChunks: () => undefined,
};

export function setWarmUpHooks(next: Partial<WarmUpHooks>): void {
  hooks = { ...hooks, ...next };
}

export const readLayout = (db: WorkspaceDatabase, ws: string) =>
  db.workspaceLayouts
    .where('workspaceId')
    .equals(ws)
    .first()
    .then((layout) => layout ?? null);
export const readPanes = (db: WorkspaceDatabase, ws: string) =>
  db.panes.where('workspaceId').equals(ws).toArray();
export const readTabs = (db: WorkspaceDatabase, ws: string) =>
  db.tabs.where('workspaceId').equals(ws).toArray();
export const readNotesFiles = (db: WorkspaceDatabase) =>
  db.file.where('category').equals('notes').toArray();
export const readAllTimestamps = (db: WorkspaceDatabase) => db.ts.toArray();

function sortsByTime(settings: Record<string, unknown>, configs: Record<string, unknown>): boolean {
  const fileSort = typeof settings.fileSort === 'string' ? settings.fileSort : 'file_name';
  if (TIME_SORTS.has(fileSort)) return true;
  return Object.values(configs).some(
    (config) =>
      typeof config === 'object' &&
      config !== null &&
      TIME_SORTS.has(String((config as { sort_method?: unknown }).sort_method)),
  );
}

async function prefetchLists(client: QueryClient, context: WarmUpContext, db: WorkspaceDatabase) {
  const ws = context.workspaceId;
  const configs = client.fetchQuery({
    queryKey: dbKeys.allFolderConfigs(ws),
    queryFn: () => readFolderConfigs(ws),
  });
  const work: Promise<unknown>[] = [
    client.prefetchQuery({ queryKey: dbKeys.notesFiles(ws), queryFn: () => readNotesFiles(db) }),
    configs,
    hooks.savedViews(context, client) ?? Promise.resolve(),
  ];
  if (context.globalSidebarOpen && !context.path.includes('settings')) {
    work.push(
      configs.then((found) =>
        sortsByTime(context.workspaceSettings, found)
          ? client.prefetchQuery({
              queryKey: dbKeys.allTimestamps(ws),
              queryFn: () => readAllTimestamps(db),
            })
          : undefined,
      ),
    );
  }
  if (!context.path.includes('settings')) work.push(Promise.resolve(hooks.panelChunks(context)));
  await Promise.allSettled(work);
}

/**
 * How long boot waits for the layout read. A database that never opens (its
 * upgrade blocked by another page that holds an older version open, or a
 * storage back end that does not answer) must not keep the window from
 * loading.
 */
export const WARM_UP_WAIT_MS = 3_000;

/**
 * Puts the workspace's layout, panes and tabs into the cache (read in one
 * transaction) and starts the other prefetches. Answers once the layout is
 * cached, with the prefetches still running, or after `waitMs` without
 * anything cached. Never fails: the screens read for themselves.
 */
export async function warmUpWorkspace(
  client: QueryClient,
  context: WarmUpContext,
  waitMs = WARM_UP_WAIT_MS,
): Promise<{ prefetches: Promise<void> }> {
  const nothing = { prefetches: Promise.resolve() };
  const ws = context.workspaceId;
  let db: WorkspaceDatabase;
  let late = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    db = workspaceDatabase(ws);
    const read = db
      .transaction('r', db.workspaceLayouts, db.panes, db.tabs, () =>
        Promise.all([readLayout(db, ws), readPanes(db, ws), readTabs(db, ws)]),
      )
      .then(([layout, panes, tabs]) => {
        // A read that ends after boot gave up must not overwrite what the
        // screens' own live queries have cached since.
        if (late) return false;
        client.setQueryData(dbKeys.layout(ws), layout);
        client.setQueryData(dbKeys.panes(ws), panes);
        client.setQueryData(dbKeys.tabs(ws), tabs);
        return true;
      });
    const deadline = new Promise<false>((resolve) => {
      timer = setTimeout(() => resolve(false), waitMs);
    });
    const cached = await Promise.race([read, deadline]);
    if (!cached) {
      late = true;
      read.catch(() => undefined);
      return nothing;
    }
  } catch {
    return nothing;
  } finally {
    clearTimeout(timer);
  }
  const onStartup = context.workspaceSettings.onStartup ?? 'lastTab';
  if (context.path.endsWith('/notes') && onStartup === 'lastTab') {
    Promise.resolve()
      .then(() => hooks.activeTabContents(context, client))
      .catch(() => undefined);
  }
  return { prefetches: prefetchLists(client, context, db).catch(() => undefined) };
}
