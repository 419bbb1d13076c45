// The ignore list as a cached query of the workspace path; a write puts what
// it wrote into the cache, so every reader sees the new list at once.
import { useQuery } from '@tanstack/react-query';
import type { QueryClient } from '@tanstack/react-query';

import { invoke } from '@/host';

import { normaliseIgnoreEntries, parseVellarisIgnore, vellarisIgnoreText } from './vellarisIgnore';

export const vellarisIgnoreKey = (workspacePath: string) => ['vellarisIgnore', workspacePath];

/** The workspace's entries; an unreadable file reads as no entries (and is left as it is). */
export async function readVellarisIgnore(workspacePath: string): Promise<string[]> {
  try {
    return parseVellarisIgnore(await invoke('read_vellaris_ignore', { workspacePath }));
  } catch {
    return [];
  }
}

/** Writes the normalised entries and makes them the cached list; answers them. */
export async function writeVellarisIgnore(
  client: QueryClient | null,
  workspacePath: string,
  entries: readonly string[],
): Promise<string[]> {
  const kept = normaliseIgnoreEntries(entries);
  await invoke('write_vellaris_ignore', { workspacePath, contents: vellarisIgnoreText(kept) });
  client?.setQueryData(vellarisIgnoreKey(workspacePath), kept);
  return kept;
}

/** The cached entries of the workspace at `workspacePath`. */
export function useVellarisIgnore(workspacePath: string): string[] {
  const { data } = useQuery({
    queryKey: vellarisIgnoreKey(workspacePath),
    queryFn: () => readVellarisIgnore(workspacePath),
    enabled: Boolean(workspacePath),
  });
  return data ?? NO_ENTRIES;
}

const NO_ENTRIES: string[] = [];
