// Database reads as cached, live interface queries. One Dexie subscription
// per key, however many components ask; each result lands in the query cache
// under the key, so a remount or another component reads it at once.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { liveQuery } from 'dexie';
import { useEffect, useRef, useState } from 'react';

import { STARTUP_READY_CLASS, STARTUP_READY_EVENT } from '@/lib/startup';

import { workspaceDatabase } from './database';
import type { WorkspaceDatabase } from './schema';

type ErrorListener = (error: Error | null) => void;

interface Shared {
  refs: number;
  delivered: boolean;
  listeners: Set<ErrorListener>;
  /** Told once the first result is in the cache. */
  onDelivered: Set<() => void>;
  close(): void;
}

const shared = new Map<string, Shared>();

const asError = (reason: unknown) => (reason instanceof Error ? reason : new Error(String(reason)));

function subscribe(
  client: QueryClient,
  key: QueryKey,
  read: (db: WorkspaceDatabase) => Promise<unknown>,
  listener: ErrorListener,
): { entry: Shared; leave(): void } {
  const name = JSON.stringify(key);
  let entry = shared.get(name);
  if (!entry) {
    const created: Shared = {
      refs: 0,
      delivered: false,
      listeners: new Set(),
      onDelivered: new Set(),
      close: () => undefined,
    };
    const subscription = liveQuery(() => read(workspaceDatabase(String(key[1])))).subscribe({
      next: (value) => {
        client.setQueryData(key, value);
        created.delivered = true;
        for (const done of created.onDelivered) done();
        for (const each of created.listeners) each(null);
      },
      error: (reason) => {
        const error = asError(reason);
        for (const each of created.listeners) each(error);
      },
    });
    created.close = () => subscription.unsubscribe();
    shared.set(name, created);
    entry = created;
  }
  const joined = entry;
  joined.refs += 1;
  joined.listeners.add(listener);
  return {
    entry: joined,
    leave() {
      joined.listeners.delete(listener);
      joined.refs -= 1;
      if (joined.refs === 0 && shared.get(name) === joined) {
        shared.delete(name);
        joined.close();
      }
    },
  };
}

export interface DbQueryOptions<T, S> {
  /** `live` (default) follows the database; `cache` only serves what the cache holds. */
  policy?: 'live' | 'cache';
  enabled?: boolean;
  select?: (data: T) => S;
  /** How long an unused answer stays; per-id lookups use PER_ID_GC_MS. */
  gcTime?: number;
}

export interface DbQueryResult<S> {
  data: S | undefined;
  error: Error | null;
  isLoading: boolean;
}

/** True while the start-up sketch still covers the window. */
const painting = () =>
  typeof document !== 'undefined' &&
  !document.documentElement.classList.contains(STARTUP_READY_CLASS);

/**
 * Reads `read` from the workspace database named by `key[1]`, live. While
 * start-up paints, a key the cache already holds is served from the cache and
 * subscribed only once the first frame is shown.
 */
export function useDbQuery<T, S = T>(
  key: QueryKey,
  read: (db: WorkspaceDatabase) => Promise<T>,
  options: DbQueryOptions<T, S> = {},
): DbQueryResult<S> {
  const { policy = 'live', enabled = true, select, gcTime } = options;
  const client = useQueryClient();
  const name = JSON.stringify(key);
  const latestRead = useRef(read);
  latestRead.current = read;
  const [error, setError] = useState<Error | null>(null);
  const [delivered, setDelivered] = useState(false);
  const query = useQuery<T, Error, S>({
    queryKey: key,
    queryFn: () => client.getQueryData<T>(key) as T,
    enabled: false,
    staleTime: policy === 'cache' ? 0 : Infinity,
    ...(gcTime === undefined ? {} : { gcTime }),
    ...(select ? { select } : {}),
  });

  useEffect(() => {
    setDelivered(false);
    setError(null);
    if (!enabled || policy === 'cache') return undefined;
    let joined: ReturnType<typeof subscribe> | null = null;
    let stopped = false;
    const onDelivered = () => setDelivered(true);
    const join = () => {
      if (stopped) return;
      const parsed = JSON.parse(name) as QueryKey;
      joined = subscribe(client, parsed, (db) => latestRead.current(db), setError);
      if (joined.entry.delivered) setDelivered(true);
      else joined.entry.onDelivered.add(onDelivered);
    };
    const wait = painting() && client.getQueryData(JSON.parse(name) as QueryKey) !== undefined;
    if (wait) window.addEventListener(STARTUP_READY_EVENT, join, { once: true });
    else join();
    return () => {
      stopped = true;
      window.removeEventListener(STARTUP_READY_EVENT, join);
      if (joined) {
        joined.entry.onDelivered.delete(onDelivered);
        joined.leave();
      }
    };
  }, [client, name, enabled, policy]);

  return {
    data: query.data,
    error,
    isLoading: enabled && policy !== 'cache' && !delivered && query.data === undefined,
  };
}
