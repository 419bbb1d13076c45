// Changes to a folder's display settings: the folder's `config.json` through
// the back end, mirrored in the configuration rows the tree reads.
import { invoke } from '@/host';
import {
  deleteFolderConfigRow,
  getFolderConfigRow,
  putFolderConfigRow,
  syncFolderConfigs,
} from '@/lib/db';
import { absolutePath } from '@/lib/files';
import { errorText } from '@/lib/files/workspace';
import { notice } from '@/lib/notices';
import { DEFAULT_SORT } from '@/lib/tree';
import type { FolderConfig } from '@/lib/tree';

export interface FolderPlace {
  workspaceId: string;
  workspacePath: string;
  folderId: string;
}

function asConfig(value: unknown): FolderConfig | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  return value as FolderConfig;
}

/** The folder's configuration: the row, else the file, else unpinned. */
export async function readFolderConfig(place: FolderPlace): Promise<FolderConfig> {
  try {
    const row = await getFolderConfigRow(place.workspaceId, place.folderId);
    if (row) {
      const parsed = asConfig(JSON.parse(row.config));
      if (parsed) return parsed;
    }
  } catch {
    // An unreadable row: the file decides.
  }
  try {
    const found = asConfig(
      await invoke('get_folder_config', {
        folderPath: absolutePath(place.workspacePath, place.folderId),
      }),
    );
    if (found) return found;
  } catch {
    // No readable file: an unpinned, undecorated folder.
  }
  return { pinned: false };
}

const decoration = (config: FolderConfig): FolderConfig => ({
  ...(config.icon ? { icon: config.icon } : {}),
  ...(config.iconColor ? { iconColor: config.iconColor } : {}),
});

/** Sets the folder's sort method ("default" leaves it out), then rescans the rows. */
export async function setFolderSort(place: FolderPlace, method: string): Promise<void> {
  const current = await readFolderConfig(place);
  const config: FolderConfig = {
    pinned: current.pinned ?? false,
    ...decoration(current),
    ...(method === DEFAULT_SORT.value ? {} : { sort_method: method }),
  };
  try {
    await invoke('set_folder_config', {
      folderPath: absolutePath(place.workspacePath, place.folderId),
      config,
    });
  } catch {
    return; // failed configuration writes are silent
  }
  await syncFolderConfigs(place.workspaceId, place.workspacePath);
}

/** Stores the folder's icon and colour. */
export async function setFolderIcon(
  place: FolderPlace,
  icon: string | null,
  iconColor: string,
): Promise<void> {
  const current = await readFolderConfig(place);
  const config: FolderConfig = { ...current, pinned: current.pinned ?? false, iconColor };
  if (icon) config.icon = icon;
  else delete config.icon;
  try {
    await invoke('set_folder_config', {
      folderPath: absolutePath(place.workspacePath, place.folderId),
      config,
    });
    await putFolderConfigRow(place.workspaceId, place.folderId, config);
  } catch {
    // Silent, as every configuration write but the pin's.
  }
}

/** Pins or unpins; a configuration left with nothing in it is deleted with its row. */
export async function togglePinFolder(place: FolderPlace): Promise<void> {
  const current = await readFolderConfig(place);
  const pinned = !(current.pinned ?? false);
  const next: FolderConfig = { ...current, pinned };
  const folderPath = absolutePath(place.workspacePath, place.folderId);
  try {
    if (pinned || next.icon || next.iconColor || next.sort_method) {
      await invoke('set_folder_config', { folderPath, config: next });
      await putFolderConfigRow(place.workspaceId, place.folderId, next);
    } else {
      await invoke('delete_folder_config', { folderPath });
      await deleteFolderConfigRow(place.workspaceId, place.folderId);
    }
  } catch (error) {
    notice.error(`Failed to ${pinned ? 'pin' : 'unpin'} folder - ${errorText(error)}`);
  }
}
