// Whether a note's editor must refuse typing. The window's frontmatter cache
// decides once it has loaded the note's workspace. Until then, and wherever
// the cache cannot answer (its read failed, or it runs on no workspace here),
// the note's own frontmatter decides: a locked note never takes the first
// keystrokes, and an open one is not held back by the index of a large
// workspace. Until that one file is read the note is read-only.
import { useEffect, useState, useSyncExternalStore } from 'react';

import { frontmatterCache } from './cache';
import type { FrontmatterCache } from './cache';
import { noteFrontmatter, subscribeNoteFrontmatter } from './noteFrontmatter';
import { useLockedNotes } from './useFrontmatterCache';
import { hasFlag } from './yaml';

export type CacheStatus = 'loading' | 'ready' | 'unavailable';

/** What the cache can say of notes of the workspace `ws` now. */
export function cacheStatusFor(cache: FrontmatterCache, ws: string): CacheStatus {
  if (!ws || cache.workspaceId !== ws) return 'unavailable';
  if (!cache.ready) return 'loading';
  return cache.loadFailed ? 'unavailable' : 'ready';
}

/**
 * Locked (true), not locked (false) or not known yet (undefined, read-only
 * meanwhile), from the cache's answer or else the note's own flag.
 */
export function noteLockState(
  status: CacheStatus,
  lockedInCache: boolean,
  ownFlag: boolean | undefined,
): boolean | undefined {
  return status === 'ready' ? lockedInCache : ownFlag;
}

/** The note's own `locked` flag, read with its frontmatter; a note that cannot be read has none. */
function useOwnLockedFlag(ws: string, noteId: string, wanted: boolean): boolean | undefined {
  const key = `${ws}\u0000${noteId}`;
  const [own, setOwn] = useState<{ key: string; locked: boolean } | null>(null);
  useEffect(() => {
    if (!wanted) return undefined;
    let latest = 0;
    const read = () => {
      const asked = ++latest;
      noteFrontmatter(ws, noteId)
        .then(
          (text) => hasFlag(text, 'locked'),
          () => false,
        )
        .then((locked) => {
          if (asked === latest) setOwn({ key, locked });
        })
        .catch(() => undefined);
    };
    read();
    const stop = subscribeNoteFrontmatter((id) => {
      if (id === noteId) read();
    });
    return () => {
      latest = -1;
      stop();
    };
  }, [ws, noteId, key, wanted]);
  return own?.key === key ? own.locked : undefined;
}

export function useNoteLocked(ws: string, noteId: string): boolean | undefined {
  const status = useSyncExternalStore(
    (listener) => frontmatterCache.subscribe('raw', listener),
    () => cacheStatusFor(frontmatterCache, ws),
  );
  const lockedInCache = useLockedNotes().has(noteId);
  const own = useOwnLockedFlag(ws, noteId, status !== 'ready');
  return noteLockState(status, lockedInCache, own);
}
