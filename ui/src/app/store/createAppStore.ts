import { configureStore } from '@reduxjs/toolkit';
import type { Middleware } from '@reduxjs/toolkit';

import type { keyValueStore } from '@/host';
import { isRecord } from '@/lib/read';
import { STORE_KEY } from '@/lib/store/storeFile';
import { pathKey, valueAt, withChange, withEntryFrom } from '@/lib/store/savedSlice';
import type { EntryChange } from '@/lib/store/savedSlice';

import { SAVED_SLICES, appReducer, persistedState, preloadedState } from './savedSlices';
import type { AppState } from './savedSlices';
import { listenForSync, syncMiddleware } from './sync';
import type { SyncChannel } from './sync';
import { debounced } from './timers';
import { WindowLocalWriter, readWindowLocal } from './windowLocal';
import type { WindowStorage } from './windowLocal';

/**
 * Write-back timing: a burst of changes is checked once (100 ms after the
 * last, at most 500 ms after the first) and written at most every 2 s (at the
 * latest 5 s after the first change of the burst). A failed write is tried
 * again after the write wait.
 */
export interface StoreTiming {
  checkWaitMs: number;
  checkMaxWaitMs: number;
  writeWaitMs: number;
  writeMaxWaitMs: number;
}

export const DEFAULT_TIMING: StoreTiming = {
  checkWaitMs: 100,
  checkMaxWaitMs: 500,
  writeWaitMs: 2000,
  writeMaxWaitMs: 5000,
};

export interface AppStoreOptions {
  channel: SyncChannel;
  /** The shared store file; null when it could not be opened (then nothing is written). */
  storeFile: keyValueStore.OpenStore | null;
  storage: WindowStorage;
  /** Identifies this store's own broadcasts; random by default. */
  sender?: string;
  timing?: Partial<StoreTiming>;
  /** The stored state when the caller already started reading it (the first module does). */
  stored?: Promise<unknown>;
}

function buildStore(preloaded: Partial<AppState> | undefined, middleware: Middleware[]) {
  return configureStore({
    reducer: appReducer,
    preloadedState: preloaded,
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
  /**
   * Writes the changes not yet in the file now, instead of after the write
   * delay; true once the file holds them (or there was nothing to write).
   */
  flush(): Promise<boolean>;
  /** Flushes, then stops the timers and the sync listeners (a window closing, a test ending). */
  dispose(): Promise<void>;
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

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/**
 * The file's state with the entries at `paths` taken from `own`: what this
 * window holds changes of. Everything else stays as the file has it, so a
 * window never writes back values of entries it did not change.
 */
export function mergeForWrite(
  stored: unknown,
  own: Record<string, unknown>,
  paths: readonly string[][],
): Record<string, unknown> {
  if (!isRecord(stored)) return structuredClone(own);
  let merged: Record<string, unknown> = { ...stored };
  for (const slice of SAVED_SLICES) {
    if (!isRecord(merged[slice.key])) merged[slice.key] = structuredClone(own[slice.key]);
  }
  for (const path of [...paths].sort((a, b) => a.length - b.length)) {
    merged = withEntryFrom(merged, own, path);
  }
  return merged;
}

/** Loads the window's store from the shared file and the window's own storage. */
export async function loadAppStore(options: AppStoreOptions): Promise<LoadedStore> {
  const sender = options.sender ?? randomSender();
  const timing = { ...DEFAULT_TIMING, ...options.timing };
  const stored = await (options.stored ?? readStoredState(options.storeFile)).catch(
    () => undefined,
  );
  const preloaded = preloadedState(stored, readWindowLocal(options.storage));

  // Entries not yet in the file: changed here (these make a write), and
  // received from other windows (written along, so that a write racing
  // another window's never drops that window's change).
  const own = new Map<string, string[]>();
  const received = new Map<string, string[]>();
  const remember = (into: Map<string, string[]>) => (changes: EntryChange[]) => {
    for (const change of changes) into.set(pathKey(change.path), change.path);
  };
  let disposed = false;

  const store = buildStore(preloaded, [
    syncMiddleware(options.channel, sender, (changes) => {
      remember(own)(changes);
      check.schedule();
    }) as Middleware,
  ]);

  const windowLocal = new WindowLocalWriter(options.storage, store.getState().config);
  // What this window last wrote (at first: what it loaded).
  let lastWritten: Record<string, unknown> = persistedState(store.getState());

  // Another window's write may land between this window's read of the file
  // and its write. The entries of that window reach this one before that
  // window's write does (its broadcast goes first), so: entries received
  // while a write is under way are written again, along with this window's.
  let receipts = 0;
  const writeOnce = async (
    file: keyValueStore.OpenStore,
  ): Promise<'saved' | 'failed' | 'again'> => {
    const receiptsBefore = receipts;
    const written = new Map([...received, ...own]);
    let snapshot: Record<string, unknown>;
    try {
      const stored = await file.get(STORE_KEY);
      snapshot = persistedState(store.getState());
      await file.set(STORE_KEY, mergeForWrite(stored, snapshot, [...written.values()]));
      await file.save();
    } catch {
      return 'failed'; // not saved: the entries stay pending and are tried again
    }
    const now = persistedState(store.getState());
    for (const [key, path] of written) {
      if (same(valueAt(now, path), valueAt(snapshot, path))) {
        own.delete(key);
        received.delete(key);
      }
    }
    lastWritten = snapshot;
    return receipts === receiptsBefore ? 'saved' : 'again';
  };
  const writeNow = async (): Promise<boolean> => {
    const file = options.storeFile;
    if (own.size === 0) return true;
    if (!file) {
      own.clear();
      return true;
    }
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const outcome = await writeOnce(file);
      if (outcome !== 'again') return outcome === 'saved';
    }
    return true;
  };

  // One write at a time; a failed one is tried again after the write wait.
  let writing: Promise<boolean> = Promise.resolve(true);
  const runWrite = (): Promise<boolean> => {
    writing = writing.then(writeNow).then((saved) => {
      if (!saved && !disposed) write.schedule();
      return saved;
    });
    return writing;
  };
  const write = debounced(
    () => {
      runWrite().catch(() => undefined);
    },
    timing.writeWaitMs,
    timing.writeMaxWaitMs,
  );
  /** Whether anything is left to write; a change undone since the last write is not. */
  const needsWrite = (): boolean => {
    if (own.size === 0) return false;
    const now = persistedState(store.getState());
    for (const [key, path] of own) {
      if (same(valueAt(now, path), valueAt(lastWritten, path))) own.delete(key);
    }
    return own.size > 0;
  };
  const check = debounced(
    () => {
      if (needsWrite()) write.schedule();
    },
    timing.checkWaitMs,
    timing.checkMaxWaitMs,
  );

  let previousConfig = store.getState().config;
  const unsubscribe = store.subscribe(() => {
    const config = store.getState().config;
    if (config !== previousConfig) windowLocal.write(config);
    previousConfig = config;
  });

  const stopSync = await listenForSync(options.channel, store, sender, (changes) => {
    receipts += 1;
    remember(received)(changes);
    // The sender writes these: as far as this window knows, the file holds them now.
    for (const change of changes) lastWritten = withChange(lastWritten, change);
  });

  const flush = async (): Promise<boolean> => {
    check.cancel();
    write.cancel();
    await writing;
    if (!needsWrite()) return true;
    return runWrite();
  };
  return {
    store,
    flush,
    async dispose() {
      if (disposed) return;
      await flush();
      disposed = true;
      unsubscribe();
      check.cancel();
      write.cancel();
      stopSync();
    },
  };
}
