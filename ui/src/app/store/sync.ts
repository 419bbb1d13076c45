import type { Middleware } from '@reduxjs/toolkit';

import type { HostEvent, Unlisten } from '@/host';
import { isRecord } from '@/lib/read';
import { SET_APP_SETTINGS, UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { diffSaved, persistedOf, readEntryChange, valueAt } from '@/lib/store/savedSlice';
import type { EntryChange, SavedSlice } from '@/lib/store/savedSlice';
import type { AppWindowSettings, StoreActionMeta } from '@/lib/store/types';

import { SAVED_SLICES, SYNC_STORE_ENTRIES, persistedState, savedSlice } from './savedSlices';
import type { AppState } from './savedSlices';

// Keeping the stores of all windows in step. Each window has its own store;
// every saved change is broadcast as keyed entries with the sender's id, and
// the other windows merge what differs, marked with the event's name as
// `source` (so it is not sent again) and `skipPersistence` (the sender writes
// the store file). The two settings events of the interface's contract are
// sent as well, with the sender's id beside their fields.

export const WORKSPACE_INTERFACE_SYNC = 'vellaris-workspace-interface-sync';
export const APP_SETTINGS_SYNC = 'vellaris-app-settings-sync';
export const STORE_ENTRIES_SYNC = 'vellaris-store-entries-sync';

const INTERFACE_GROUPS = ['interface', 'editor', 'quickCapture'] as const;
const APP_SETTING_KEYS = ['alwaysOnTop', 'hideSystemTray', 'hideWindowsAppMenu'] as const;

/** What the sync needs of the host: this window's events. */
export interface SyncChannel {
  emit(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
}

export interface EntriesPayload {
  sender: string;
  changes: EntryChange[];
}

function metaOf(action: unknown): StoreActionMeta {
  const meta = (action as { meta?: unknown }).meta;
  return isRecord(meta) ? (meta as StoreActionMeta) : {};
}

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** The saved entries one action changed. */
export function savedChanges(before: AppState, after: AppState): EntryChange[] {
  const changes: EntryChange[] = [];
  for (const slice of SAVED_SLICES as readonly SavedSlice[]) {
    const a = (before as Record<string, unknown>)[slice.key];
    const b = (after as Record<string, unknown>)[slice.key];
    if (a !== b) changes.push(...diffSaved(slice, persistedOf(slice, a), persistedOf(slice, b)));
  }
  return changes;
}

/**
 * Store middleware: after the reducers ran, a change of this window's own is
 * handed to `changed` (to be written) and broadcast. Changes caused by another
 * window (`meta.source`) or marked `skipPersistence` are neither; a dispatch
 * made while a marked one runs counts as marked too.
 */
export function syncMiddleware(
  channel: SyncChannel,
  sender: string,
  changed: (changes: EntryChange[]) => void,
): Middleware<object, AppState> {
  const send = (event: string, payload: unknown) => {
    channel.emit(event, payload).catch(() => undefined);
  };
  let marked = false;
  return (api) => (next) => (action) => {
    const meta = metaOf(action);
    const outer = marked;
    marked = outer || meta.skipPersistence === true;
    const before = api.getState();
    let result: unknown;
    try {
      result = next(action);
    } finally {
      marked = outer;
    }
    const after = api.getState();
    if (
      UPDATE_WORKSPACE_SETTINGS.match(action) &&
      meta.source !== WORKSPACE_INTERFACE_SYNC &&
      INTERFACE_GROUPS.some((group) => group in action.payload.settings)
    ) {
      const settings = after.workspace[action.payload.uuid]?.settings ?? {};
      const payload: Record<string, unknown> = { workspaceUuid: action.payload.uuid, sender };
      for (const group of INTERFACE_GROUPS) {
        if (group in action.payload.settings) payload[group] = settings[group];
      }
      send(WORKSPACE_INTERFACE_SYNC, payload);
    }
    if (SET_APP_SETTINGS.match(action) && meta.source !== APP_SETTINGS_SYNC) {
      send(APP_SETTINGS_SYNC, { ...action.payload, sender });
    }
    if (outer || meta.skipPersistence === true || meta.source !== undefined) return result;
    const changes = savedChanges(before, after);
    if (changes.length > 0) {
      changed(changes);
      send(STORE_ENTRIES_SYNC, { sender, changes } satisfies EntriesPayload);
    }
    return result;
  };
}

interface StoreLike {
  getState(): AppState;
  dispatch(action: unknown): unknown;
}

/**
 * Registers the receivers; `received` hears every entry another window sent
 * (applied or already equal). Answers a function that removes them.
 */
export async function listenForSync(
  channel: SyncChannel,
  store: StoreLike,
  sender: string,
  received: (changes: EntryChange[]) => void,
): Promise<Unlisten> {
  const fromOthers = (payload: unknown): payload is Record<string, unknown> =>
    isRecord(payload) && payload.sender !== sender;
  const unlisteners = await Promise.all([
    channel.listen(WORKSPACE_INTERFACE_SYNC, ({ payload }) => {
      if (!fromOthers(payload) || typeof payload.workspaceUuid !== 'string') return;
      const uuid = payload.workspaceUuid;
      const record = store.getState().workspace[uuid];
      if (!uuid || !record) return;
      const settings: Record<string, unknown> = {};
      for (const group of INTERFACE_GROUPS) {
        if (group in payload && !same(payload[group], record.settings?.[group])) {
          settings[group] = payload[group];
        }
      }
      if (Object.keys(settings).length === 0) return;
      store.dispatch(
        UPDATE_WORKSPACE_SETTINGS(
          { uuid, settings },
          { source: WORKSPACE_INTERFACE_SYNC, skipPersistence: true },
        ),
      );
    }),
    channel.listen(APP_SETTINGS_SYNC, ({ payload }) => {
      if (!fromOthers(payload)) return;
      const current = store.getState().config.app;
      const change: Partial<AppWindowSettings> = {};
      for (const key of APP_SETTING_KEYS) {
        const value = payload[key];
        if (typeof value === 'boolean' && value !== current[key]) change[key] = value;
      }
      if (Object.keys(change).length === 0) return;
      store.dispatch(
        SET_APP_SETTINGS(change, { source: APP_SETTINGS_SYNC, skipPersistence: true }),
      );
    }),
    channel.listen(STORE_ENTRIES_SYNC, ({ payload }) => {
      if (!fromOthers(payload) || !Array.isArray(payload.changes)) return;
      const changes = payload.changes
        .map(readEntryChange)
        .filter((change): change is EntryChange => change !== null)
        .filter((change) => savedSlice(change.path[0]!) !== undefined);
      if (changes.length === 0) return;
      received(changes);
      const persisted = persistedState(store.getState());
      const differing = changes.filter((change) => {
        const current = valueAt(persisted, change.path);
        return 'removed' in change ? current !== undefined : !same(current, change.value);
      });
      if (differing.length === 0) return;
      store.dispatch(
        SYNC_STORE_ENTRIES(differing, { source: STORE_ENTRIES_SYNC, skipPersistence: true }),
      );
    }),
  ]);
  return () => unlisteners.forEach((unlisten) => unlisten());
}
