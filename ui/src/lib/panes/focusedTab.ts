// The focused tab of a workspace as a live query: the layout's focused tab,
// else the active tab of its focused pane.
import { useRef } from 'react';

import { dbKeys, useDbQuery } from '@/lib/db';
import type { WorkspaceDatabase } from '@/lib/db';

import { updateTabState } from './layoutService';
import type { LayoutRecord, PaneRecord, Tab, TabRecord } from './types';

interface FocusedTabRead {
  /** The id the layout names, when it names one. */
  namedId: number | null;
  tab: Tab | null;
}

export async function readFocusedTab(db: WorkspaceDatabase, ws: string): Promise<FocusedTabRead> {
  const layout = (await db.workspaceLayouts.where('workspaceId').equals(ws).first()) as
    LayoutRecord | undefined;
  if (!layout) return { namedId: null, tab: null };
  if (layout.focusedTabId !== null && layout.focusedTabId !== undefined) {
    const tab = (await db.tabs.get(layout.focusedTabId)) as Tab | undefined;
    return { namedId: layout.focusedTabId, tab: tab ?? null };
  }
  const pane = layout.focusedPaneId
    ? ((await db.panes.get(layout.focusedPaneId)) as PaneRecord | undefined)
    : undefined;
  const active = pane?.activeTabId;
  const tab = active === null || active === undefined ? undefined : await db.tabs.get(active);
  return { namedId: null, tab: (tab as Tab | undefined) ?? null };
}

/** The focused tab; while the layout names a tab not yet readable, the last one known stays. */
export function useFocusedTab(ws: string | null): Tab | null {
  const { data } = useDbQuery(
    dbKeys.focusedTabSnapshot(ws ?? ''),
    (db) => readFocusedTab(db, ws ?? ''),
    {
      enabled: ws !== null,
    },
  );
  const last = useRef<Tab | null>(null);
  if (data && (data.tab || data.namedId === null)) last.current = data.tab;
  return last.current;
}

/** Changes the focused tab's record. */
export async function updateFocusedTab(
  ws: string,
  tab: Tab,
  changes: Partial<Omit<TabRecord, 'id' | 'workspaceId'>>,
): Promise<void> {
  await updateTabState(ws, tab.id, changes);
}
