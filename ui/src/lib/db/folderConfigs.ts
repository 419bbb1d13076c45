// Folder display settings live in the back end's database; the interface
// reads them as one cached query and refreshes it after each write.
import { invoke } from '@/host';
import type { FolderConfigRow } from '@/host';

import { dbKeys, queryClient } from './queryClient';

function invalidate(workspaceId: string): Promise<void> {
  return (
    queryClient()?.invalidateQueries({ queryKey: dbKeys.allFolderConfigs(workspaceId) }) ??
    Promise.resolve()
  );
}

export function listFolderConfigRows(workspaceId: string): Promise<FolderConfigRow[]> {
  return invoke('list_folder_config_rows', { workspaceId });
}

export function getFolderConfigRow(
  workspaceId: string,
  id: string,
): Promise<FolderConfigRow | null> {
  return invoke('get_folder_config_row', { workspaceId, id });
}

export async function putFolderConfigRow(
  workspaceId: string,
  id: string,
  config: unknown,
): Promise<void> {
  await invoke('put_folder_config_row', {
    workspaceId,
    row: { id, config: JSON.stringify(config) },
  });
  await invalidate(workspaceId);
}

export async function deleteFolderConfigRow(workspaceId: string, id: string): Promise<void> {
  await invoke('delete_folder_config_row', { workspaceId, id });
  await invalidate(workspaceId);
}

/** Replaces all of the workspace's rows with these (folder id, configuration) pairs. */
export async function replaceFolderConfigRows(
  workspaceId: string,
  pairs: [string, unknown][],
): Promise<void> {
  await invoke('replace_folder_config_rows', {
    workspaceId,
    rows: pairs.map(([id, config]) => ({ id, config: JSON.stringify(config) })),
  });
  await invalidate(workspaceId);
}

export async function moveFolderConfigRows(
  workspaceId: string,
  oldId: string,
  newId: string,
): Promise<void> {
  await invoke('move_folder_config_rows', { workspaceId, oldId, newId });
  await invalidate(workspaceId);
}

/** Whether `rows` hold exactly these (folder id, configuration) pairs. */
function holdsPairs(
  rows: readonly FolderConfigRow[],
  pairs: readonly [string, unknown][],
): boolean {
  if (rows.length !== pairs.length) return false;
  const stored = new Map(rows.map((row) => [row.id, row.config]));
  return pairs.every(([id, config]) => stored.get(id) === JSON.stringify(config));
}

/** A write of the rows refused ("database is locked") is tried this many times more… */
export const FOLDER_CONFIG_RETRIES = 3;
/** …this long apart. */
export const FOLDER_CONFIG_RETRY_MS = 2_000;

/**
 * Refills the rows from the folders' `config.json` files; a failure leaves
 * them as they were. Rows that already match are not written again: a write
 * waits for the database's other writers (a first indexing of a large
 * workspace holds it for seconds, and a write that waits too long is
 * refused), a read does not. A refused write is tried again a few times.
 */
export async function syncFolderConfigs(
  workspaceId: string,
  workspacePath: string,
  retryMs = FOLDER_CONFIG_RETRY_MS,
): Promise<void> {
  try {
    const [found, stored] = await Promise.all([
      invoke('scan_folder_configs', { basePath: workspacePath }),
      listFolderConfigRows(workspaceId).catch(() => null),
    ]);
    if (stored && holdsPairs(stored, found)) return;
    for (let attempt = 0; ; attempt += 1) {
      try {
        await replaceFolderConfigRows(workspaceId, found);
        return;
      } catch (error) {
        if (attempt >= FOLDER_CONFIG_RETRIES || !String(error).includes('locked')) throw error;
        await new Promise((resolve) => setTimeout(resolve, retryMs));
      }
    }
  } catch {
    // The rows are a cache of the files; the next sync tries again.
  }
}

/** The workspace's folder configurations by folder id; rows that do not parse are skipped. */
export async function readFolderConfigs(workspaceId: string): Promise<Record<string, unknown>> {
  const configs: Record<string, unknown> = {};
  for (const row of await listFolderConfigRows(workspaceId)) {
    try {
      configs[row.id] = JSON.parse(row.config) as unknown;
    } catch {
      // A row written by hand; the folder shows without its settings.
    }
  }
  return configs;
}
