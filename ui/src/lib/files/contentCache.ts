// The content cache: per workspace and note, the text an editor opens with.
// Its loader belongs to the content synchronisation; the file service keeps
// the entries it touches true to what it wrote, moved or removed.
import { dbKeys, queryClient } from '@/lib/db';

import { isSameOrInside } from './paths';

export interface CachedContent {
  markdown: string;
}

export function setCachedContent(ws: string, id: string, markdown: string): void {
  queryClient()?.setQueryData<CachedContent>(dbKeys.fileContent(ws, id), { markdown });
}

export function cachedContent(ws: string, id: string): CachedContent | undefined {
  return queryClient()?.getQueryData<CachedContent>(dbKeys.fileContent(ws, id));
}

export function dropCachedContent(ws: string, ids: readonly string[]): void {
  const client = queryClient();
  for (const id of ids)
    client?.removeQueries({ queryKey: dbKeys.fileContent(ws, id), exact: true });
}

/** Moves the entries of `pairs` (old id → new id). */
export function moveCachedContent(ws: string, pairs: readonly [string, string][]): void {
  const client = queryClient();
  if (!client) return;
  const moved = pairs.flatMap(([from, to]) => {
    const data = client.getQueryData<CachedContent>(dbKeys.fileContent(ws, from));
    return data ? [[to, data] as const] : [];
  });
  dropCachedContent(
    ws,
    pairs.map(([from]) => from),
  );
  for (const [to, data] of moved) client.setQueryData(dbKeys.fileContent(ws, to), data);
}

/** The ids of the cached notes below `folder`. */
export function cachedIdsBelow(ws: string, folder: string): string[] {
  const client = queryClient();
  if (!client) return [];
  return client
    .getQueryCache()
    .findAll({ queryKey: ['fileContent', ws] })
    .map((query) => query.queryKey[2])
    .filter((id): id is string => typeof id === 'string' && isSameOrInside(id, folder));
}
