import { createAction } from '@reduxjs/toolkit';
import type { Reducer, UnknownAction } from '@reduxjs/toolkit';

import { gitSaved, git } from '@/features/git';
import { graph, graphSaved } from '@/features/graph';
import { docLinkSheet } from '@/features/docLinkSheet';
import { isRecord } from '@/lib/read';
import { configSaved, workspaceSaved } from '@/lib/store/persisted';
import type { PersistedState, WindowLocalValues } from '@/lib/store/persisted';
import { preloadedConfig } from '@/lib/store/persisted';
import { rootReducer } from '@/lib/store/rootReducer';
import { persistedOf, withChange } from '@/lib/store/savedSlice';
import type { EntryChange, SavedSlice } from '@/lib/store/savedSlice';
import type { StoreActionMeta } from '@/lib/store/types';

import { appCommands, noteCommands } from './commandSlices';

/**
 * Every slice saved in the store file, in the file's key order. Persistence,
 * the store's loading and the cross-window sync all loop over this list:
 * a new saved slice is one more entry here (and its slice injected below).
 */
export const SAVED_SLICES: readonly SavedSlice<never>[] = [
  configSaved,
  gitSaved,
  workspaceSaved,
  graphSaved,
] as unknown as SavedSlice<never>[];

export function savedSlice(key: string): SavedSlice | undefined {
  return (SAVED_SLICES as readonly SavedSlice[]).find((slice) => slice.key === key);
}

// Every slice of the features is injected at once: the saved ones must be
// there when the stored state is loaded, and the transient ones are small.
const injected = rootReducer
  .inject(noteCommands)
  .inject(appCommands)
  .inject(git)
  .inject(docLinkSheet)
  .inject(graph);

export type AppState = ReturnType<typeof injected>;

/** Entries another window changed; applied here without a write of the store file. */
export const SYNC_STORE_ENTRIES = createAction(
  'SYNC_STORE_ENTRIES',
  (changes: EntryChange[], meta: StoreActionMeta) => ({ payload: changes, meta }),
);

/** Applies received entries slice by slice: merged into the stored form, then read again. */
function applyEntries(state: AppState, changes: EntryChange[]): AppState {
  const next: Record<string, unknown> = { ...state };
  const bySlice = new Map<string, EntryChange[]>();
  for (const change of changes) {
    const key = change.path[0]!;
    if (!savedSlice(key)) continue;
    bySlice.set(key, [...(bySlice.get(key) ?? []), change]);
  }
  for (const [key, sliceChanges] of bySlice) {
    const slice = savedSlice(key)!;
    const current = next[key];
    let stored: Record<string, unknown> = { [key]: persistedOf(slice, current) };
    for (const change of sliceChanges) stored = withChange(stored, change);
    const read = slice.schema(stored[key]);
    next[key] = slice.merge ? slice.merge(current, read) : read;
  }
  return next as AppState;
}

export const appReducer: Reducer<AppState, UnknownAction, Partial<AppState>> = (state, action) => {
  if (SYNC_STORE_ENTRIES.match(action) && state) {
    return applyEntries(state as AppState, action.payload);
  }
  return injected(state, action);
};

/** The persisted state: each saved slice's stored form, by key. */
export function persistedState(state: AppState): PersistedState {
  const out: Record<string, unknown> = {};
  for (const slice of SAVED_SLICES as readonly SavedSlice[]) {
    out[slice.key] = persistedOf(slice, (state as Record<string, unknown>)[slice.key]);
  }
  return out as PersistedState;
}

/**
 * The window's first state from what the store file held (anything at all)
 * and the window-local values; undefined when the file held nothing usable,
 * so every slice starts from its defaults.
 */
export function preloadedState(
  stored: unknown,
  local: WindowLocalValues,
): Partial<AppState> | undefined {
  if (!isRecord(stored)) return undefined;
  const state: Record<string, unknown> = {};
  for (const slice of SAVED_SLICES as readonly SavedSlice[]) {
    state[slice.key] =
      slice === (configSaved as SavedSlice)
        ? preloadedConfig(stored.config, local)
        : slice.schema(stored[slice.key]);
  }
  return state as Partial<AppState>;
}
