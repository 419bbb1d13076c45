import { configureStore } from '@reduxjs/toolkit';
import type { Middleware } from '@reduxjs/toolkit';

import type { keyValueStore } from '@/host';
import {
  STORE_KEY,
  persistedState,
  preloadedState,
  samePersistedConfig,
} from '@/lib/store/persisted';
import { rootReducer } from '@/lib/store/rootReducer';
import type { RootState } from '@/lib/store/rootReducer';
import type { StoreActionMeta } from '@/lib/store/types';

import { listenForSync, syncEmitters } from './sync';
import type { SyncChannel } from './sync';
import { debounced } from './timers';
import { WindowLocalWriter, readWindowLocal } from './windowLocal';
import type { WindowStorage } from './windowLocal';

// Write-back timing: a burst of changes is checked once (100 ms after the
// last, at most 500 ms after the first) and written at most every 2 s (at the
// latest 5 s after the first change of the burst).
export const CHECK_WAIT_MS = 100;
export const CHECK_MAX_WAIT_MS = 500;
export const WRITE_WAIT_MS = 2000;
export const WRITE_MAX_WAIT_MS = 5000;

export interface AppStoreOptions {
  channel: SyncChannel;
  /** The shared store file; null when it could not be opened (then nothing is written). */
  storeFile: keyValueStore.OpenStore | null;
  storage: WindowStorage;
  /** Identifies this store's own broadcasts; random by default. */
  sender?: string;
}

function buildStore(preloaded: Partial<RootState> | undefined, middleware: Middleware[]) {
  return configureStore({
    reducer: rootReducer,
    preloadedState: preloaded as RootState | undefined,
    middleware: (getDefault) =>
      getDefault({
        immutableCheck: false,
        serializableCheck: { ignoredActions: ['editor/setActiveEditor'] },
      }).concat(middleware),
  });
}

export type AppStore = ReturnType<typeof buildStore>;
export type AppDispatch = AppStore['dispatch'];

export interface LoadedStore {
  store: AppStore;
  /** Stops the timers and the sync listeners (a window closing, a test ending). */
  dispose(): void;
}

function randomSender(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
}

async function readStoredState(file: keyValueStore.OpenStore | null): Promise<unknown> {
  if (!file) return undefined;
  try {
    return await file.get(STORE_KEY);
  } catch {
    return undefined;
  }
}

/** Loads the window's store from the shared file and the window's own storage. */
export async function loadAppStore(options: AppStoreOptions): Promise<LoadedStore> {
  const sender = options.sender ?? randomSender();
  const stored = await readStoredState(options.storeFile);
  const preloaded = preloadedState(stored, readWindowLocal(options.storage));

  let marked = false;
  const persistenceGuard: Middleware = () => (next) => (action) => {
    const outer = marked;
    const meta = (action as { meta?: StoreActionMeta }).meta;
    marked = outer || meta?.skipPersistence === true;
    try {
      return next(action);
    } finally {
      marked = outer;
    }
  };
  const store = buildStore(preloaded, [
    persistenceGuard,
    syncEmitters(options.channel, sender) as Middleware,
  ]);

  const windowLocal = new WindowLocalWriter(options.storage, store.getState().config);
  let lastJson = JSON.stringify(persistedState(store.getState()));
  const write = debounced(
    () => {
      const file = options.storeFile;
      if (!file) return;
      // Failures are not reported: the next change tries again.
      file
        .set(STORE_KEY, persistedState(store.getState()))
        .then(() => file.save())
        .catch(() => undefined);
    },
    WRITE_WAIT_MS,
    WRITE_MAX_WAIT_MS,
  );
  const check = debounced(
    () => {
      const json = JSON.stringify(persistedState(store.getState()));
      if (json === lastJson) return;
      lastJson = json;
      write.schedule();
    },
    CHECK_WAIT_MS,
    CHECK_MAX_WAIT_MS,
  );

  let previous = store.getState();
  const unsubscribe = store.subscribe(() => {
    const state = store.getState();
    const configChanged = state.config !== previous.config;
    const othersChanged =
      state.git !== previous.git ||
      state.workspace !== previous.workspace ||
      state.graph !== previous.graph;
    const persistedConfigChanged =
      configChanged && !samePersistedConfig(previous.config, state.config);
    if (configChanged) windowLocal.write(state.config);
    previous = state;
    if ((persistedConfigChanged || othersChanged) && !marked) check.schedule();
  });

  const stopSync = await listenForSync(options.channel, store, sender);
  return {
    store,
    dispose() {
      unsubscribe();
      check.cancel();
      write.cancel();
      stopSync();
    },
  };
}
