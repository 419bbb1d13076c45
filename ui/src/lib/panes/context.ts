// The pane provider's context: a snapshot of the workspace's layout, panes and
// tabs that components read through selectors, and the actions on them.
import { createContext, useContext, useRef, useSyncExternalStore } from 'react';

import type { DropResult, SplitOptions, TabResult } from './layoutService';
import type {
  DropZone,
  LayoutRecord,
  PaneDragItem,
  PaneRecord,
  Tab,
  TabRecord,
  TabRequest,
} from './types';

export interface PaneSnapshot {
  layout: LayoutRecord | null;
  panes: PaneRecord[];
  tabs: Tab[];
  isInitialized: boolean;
}

export interface SplitPaneActions {
  dropPaneItem(options: {
    paneId: string;
    item: PaneDragItem;
    zone: DropZone;
    targetIndex?: number;
  }): Promise<DropResult>;
  createOrActivateTab(request: TabRequest): Promise<TabResult>;
  closeTab(tabId: number): Promise<number>;
  closeTabs(tabIds: readonly number[]): Promise<number>;
  activateTab(tabId: number, paneId: string): Promise<void>;
  moveTab(options: { tabId: number; targetPaneId: string; targetIndex?: number }): Promise<void>;
  splitPane(options: SplitOptions): Promise<{ newPaneId: string; parentPaneId: string }>;
  updateTabState(
    tabId: number,
    changes: Partial<Omit<TabRecord, 'id' | 'workspaceId'>>,
  ): Promise<void>;
  resizePane(paneId: string, size: number): Promise<void>;
  batchResizePanes(sizes: readonly { paneId: string; size: number }[]): Promise<void>;
  cleanupEmptyPanes(): Promise<void>;
  cleanupOrphanedTabs(): Promise<number>;
  closePane(paneId: string): Promise<void>;
  /** Back (-1) or forward (1) in the pane's history. */
  navigate(paneId: string, step: -1 | 1): Promise<boolean>;
}

export interface SplitPaneStore {
  workspaceId: string | null;
  getSnapshot(): PaneSnapshot;
  subscribe(listener: () => void): () => void;
  actions: SplitPaneActions;
}

export const SplitPaneContext = createContext<SplitPaneStore | null>(null);

export const EMPTY_SNAPSHOT: PaneSnapshot = {
  layout: null,
  panes: [],
  tabs: [],
  isInitialized: false,
};

/** Equal arrays of the same items, or the same value. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((item, index) => Object.is(item, b[index]));
}

function useStore(hook: string): SplitPaneStore {
  const store = useContext(SplitPaneContext);
  if (!store) throw new Error(`${hook} must be used within a SplitPaneProvider`);
  return store;
}

/** Reads a value of the snapshot; the component renders again only when it changes. */
export function useSplitPaneSelector<T>(
  selector: (snapshot: PaneSnapshot) => T,
  isEqual: (a: T, b: T) => boolean = shallowEqual,
): T {
  const store = useStore('useSplitPaneSelector');
  const cache = useRef<{ snapshot: PaneSnapshot; selector: unknown; value: T } | null>(null);
  const select = () => {
    const snapshot = store.getSnapshot();
    const known = cache.current;
    if (known && known.snapshot === snapshot && known.selector === selector) return known.value;
    const value = selector(snapshot);
    const kept = known && isEqual(known.value, value) ? known.value : value;
    cache.current = { snapshot, selector, value: kept };
    return kept;
  };
  return useSyncExternalStore(store.subscribe, select, select);
}

export function useSplitPaneActions(): SplitPaneActions {
  return useStore('useSplitPaneActions').actions;
}

export function useSplitPaneWorkspace(): string | null {
  return useStore('useSplitPaneSelector').workspaceId;
}

export const tabsOfPane = (snapshot: PaneSnapshot, paneId: string): Tab[] =>
  snapshot.tabs
    .filter((tab) => tab.paneId === paneId)
    .sort((a, b) => a.order - b.order || a.id - b.id);

export const useSplitPaneLayout = () => useSplitPaneSelector((s) => s.layout);
export const useSplitPaneTabs = () => useSplitPaneSelector((s) => s.tabs);
export const useIsPaneStateInitialized = () => useSplitPaneSelector((s) => s.isInitialized);
export const usePaneCount = () => useSplitPaneSelector((s) => s.panes.length);
export const useFocusedPaneId = () => useSplitPaneSelector((s) => s.layout?.focusedPaneId ?? null);
export const usePane = (paneId: string) =>
  useSplitPaneSelector((s) => s.panes.find((pane) => pane.id === paneId) ?? null);
export const usePanes = (paneIds: readonly string[]) =>
  useSplitPaneSelector((s) => paneIds.map((id) => s.panes.find((pane) => pane.id === id) ?? null));
export const usePaneTabs = (paneId: string) => useSplitPaneSelector((s) => tabsOfPane(s, paneId));
