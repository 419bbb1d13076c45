// Resetting a workspace's stored data: the back end's copies first, the
// browser database last, stopping at the first failure so nothing is half
// deleted behind the user's back.
import Dexie from 'dexie';

import { invoke } from '@/host';

import { chatHistory, forgetLegacyChatHandOver } from './chatHistory';
import { currentDatabaseWorkspace, dropDatabaseObject } from './database';
import { forgetWorkspace, queryClient } from './queryClient';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Reloads the window after a refresh; a delay lets the deletion settle. */
export const REFRESH_RELOAD_MS = 200;

export async function resetWorkspaceData(workspaceId: string): Promise<void> {
  if (!workspaceId) throw new Error('Workspace is required');
  await chatHistory(workspaceId, { op: 'clear_workspace' });
  await invoke('clear_workspace_embeddings', { workspaceId });
  await invoke('clear_workspace_state', { workspaceId });
  dropDatabaseObject(workspaceId);
  await Dexie.delete(workspaceId);
  forgetLegacyChatHandOver(workspaceId);
  const client = queryClient();
  if (client) forgetWorkspace(client, workspaceId);
}

/** Resets the current workspace and reloads the window. */
export async function refreshDatabase(win: Window = window): Promise<void> {
  const workspaceId = currentDatabaseWorkspace();
  if (!workspaceId) throw new Error('Workspace is required');
  await resetWorkspaceData(workspaceId);
  setTimeout(() => win.location.reload(), REFRESH_RELOAD_MS);
}

/** Resets, in turn, every workspace database the browser lists; other databases are not ours. */
export async function deleteAllDatabases(factory: IDBFactory = indexedDB): Promise<void> {
  for (const { name } of await factory.databases()) {
    if (name && UUID.test(name)) await resetWorkspaceData(name);
  }
}
