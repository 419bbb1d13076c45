import type { Middleware } from '@reduxjs/toolkit';

import type { HostEvent, Unlisten } from '@/host';
import {
  SET_APP_SETTINGS,
  SYNC_WORKSPACE_ENTRIES,
  UPDATE_WORKSPACE_SETTINGS,
} from '@/lib/store/actions';
import { diffEntries } from '@/lib/store/entries';
import type { RootState } from '@/lib/store/rootReducer';
import type { AppWindowSettings, StoreActionMeta, WorkspaceEntryChange } from '@/lib/store/types';

// Keeping the stores of all windows in step. Each window has its own store;
// a change made in one is broadcast, and the others apply what differs with
// the event's name as `source` (so it is not sent again) and `skipPersistence`
// (the sender writes the store file; the others must not write it again).

export const WORKSPACE_INTERFACE_SYNC = 'vellaris-workspace-interface-sync';
export const APP_SETTINGS_SYNC = 'vellaris-app-settings-sync';
/**
 * The per-workspace entries of `workspace`, `config.workspaces`, `git` and
 * `graph`. Every window writes its whole state to the shared file, so without
 * this a window that never heard of a new workspace (or of a removal) would
 * undo it with its next write.
 */
export const WORKSPACE_ENTRIES_SYNC = 'vellaris-workspace-entries-sync';

const INTERFACE_GROUPS = ['interface', 'editor', 'quickCapture'] as const;

/** What the sync needs of the host: this window's events. */
export interface SyncChannel {
  emit(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
}

interface EntriesPayload {
  sender: string;
  changes: WorkspaceEntryChange[];
}

function metaOf(action: unknown): StoreActionMeta {
  const meta = (action as { meta?: unknown }).meta;
  return typeof meta === 'object' && meta !== null ? (meta as StoreActionMeta) : {};
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

function entryChanges(before: RootState, after: RootState): WorkspaceEntryChange[] {
  return [
    ...diffEntries('workspace', before.workspace, after.workspace),
    ...diffEntries('config.workspaces', before.config.workspaces, after.config.workspaces),
    ...diffEntries('git', before.git, after.git),
    ...diffEntries('graph', before.graph, after.graph),
  ];
}

/** The three emitters, as store middleware that looks at each action after the reducers ran. */
export function syncEmitters(channel: SyncChannel, sender: string): Middleware<object, RootState> {
  const send = (event: string, payload: unknown) => {
    channel.emit(event, payload).catch(() => undefined);
  };
  return (api) => (next) => (action) => {
    const before = api.getState();
    const result = next(action);
    const after = api.getState();
    const meta = metaOf(action);
    if (
      UPDATE_WORKSPACE_SETTINGS.match(action) &&
      meta.source !== WORKSPACE_INTERFACE_SYNC &&
      INTERFACE_GROUPS.some((group) => group in action.payload.settings)
    ) {
      const settings = after.workspace[action.payload.uuid]?.settings ?? {};
      const payload: Record<string, unknown> = { workspaceUuid: action.payload.uuid };
      for (const group of INTERFACE_GROUPS) {
        if (group in action.payload.settings) payload[group] = settings[group];
      }
      send(WORKSPACE_INTERFACE_SYNC, payload);
    }
    if (SET_APP_SETTINGS.match(action) && meta.source !== APP_SETTINGS_SYNC) {
      send(APP_SETTINGS_SYNC, action.payload);
    }
    // Changes that came from another window are that window's to announce.
    if (meta.source === undefined) {
      const changes = entryChanges(before, after);
      if (changes.length > 0) {
        send(WORKSPACE_ENTRIES_SYNC, { sender, changes } satisfies EntriesPayload);
      }
    }
    return result;
  };
}

interface StoreLike {
  getState(): RootState;
  dispatch(action: unknown): unknown;
}

/** Registers the receivers; answers a function that removes them. */
export async function listenForSync(
  channel: SyncChannel,
  store: StoreLike,
  sender: string,
): Promise<Unlisten> {
  const unlisteners = await Promise.all([
    channel.listen(WORKSPACE_INTERFACE_SYNC, ({ payload }) => {
      if (!isRecord(payload) || typeof payload.workspaceUuid !== 'string') return;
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
      if (!isRecord(payload)) return;
      const current = store.getState().config.app as unknown as Record<string, unknown>;
      const differs = Object.entries(payload).some(([key, value]) => current[key] !== value);
      if (!differs) return;
      store.dispatch(
        SET_APP_SETTINGS(payload as Partial<AppWindowSettings>, {
          source: APP_SETTINGS_SYNC,
          skipPersistence: true,
        }),
      );
    }),
    channel.listen(WORKSPACE_ENTRIES_SYNC, ({ payload }) => {
      if (!isRecord(payload) || payload.sender === sender || !Array.isArray(payload.changes)) {
        return;
      }
      const state = store.getState();
      const mapOf = (map: unknown): Record<string, unknown> | undefined => {
        if (map === 'workspace') return state.workspace;
        if (map === 'config.workspaces') return state.config.workspaces;
        if (map === 'git') return state.git;
        if (map === 'graph') return state.graph;
        return undefined;
      };
      const changes = (payload.changes as WorkspaceEntryChange[]).filter((change) => {
        const current = isRecord(change) ? mapOf(change.map) : undefined;
        if (!current || typeof change.uuid !== 'string') return false;
        const value = change.value ?? null;
        return value === null ? change.uuid in current : !same(current[change.uuid], value);
      });
      if (changes.length === 0) return;
      store.dispatch(
        SYNC_WORKSPACE_ENTRIES(changes, { source: WORKSPACE_ENTRIES_SYNC, skipPersistence: true }),
      );
    }),
  ]);
  return () => unlisteners.forEach((unlisten) => unlisten());
}
