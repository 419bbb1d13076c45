// Joins the window's services: the file service reaches the panes, the notice
// layer and the editors' pending saves through its ports, and the menu actions
// and the opened-file receiver reach the panes and the file service through
// their slots. The file service itself loads with its first use.
import type { Dispatch, UnknownAction } from '@reduxjs/toolkit';

import { workspaceDatabase } from '@/lib/db';
import { configureFileService } from '@/lib/files/ports';
import type { FileTabUpdaters } from '@/lib/files/ports';
import { notice } from '@/lib/notices';
import { editorIdsOf, getWorkspaceData, layoutService, openTab, readFocusedTab } from '@/lib/panes';
import type { TabRequest } from '@/lib/panes';
import { flushEditorSavesOrFail } from '@/lib/store/editorFlush';
import type { RootState } from '@/lib/store/rootReducer';

import { actionSlots } from '../chrome/actionSlots';
import type { FocusedTab } from '../chrome/actionSlots';

import { DeepLinkService } from './deepLinks/DeepLinkService';
import { deferredSlots } from './deferred/slots';

export interface WiredStore {
  getState(): RootState;
  dispatch: Dispatch<UnknownAction>;
}

/** The note's name without its folders and `.md`. */
const titleOf = (id: string) => id.slice(id.lastIndexOf('/') + 1).replace(/\.md$/, '');

/** Opens `request` in workspace `ws`, in its layout's focused pane. */
async function openIn(store: WiredStore, ws: string, request: TabRequest): Promise<void> {
  const { layout } = await getWorkspaceData(ws);
  await openTab(
    { ...request, workspaceId: ws },
    { workspaceId: ws, focusedPaneId: layout?.focusedPaneId ?? null, dispatch: store.dispatch },
  );
}

function tabUpdaters(store: WiredStore): FileTabUpdaters {
  return {
    openNote: (ws, note) =>
      openIn(store, ws, {
        fileId: note.fileId,
        contentType: 'file',
        category: note.category,
        title: note.title,
        isNew: note.isNew,
      }),
    renameFile: (ws, oldId, newId) =>
      layoutService.updateTabsForFileRename(ws, oldId, newId, titleOf(newId)),
    renameFolder: (ws, oldId, newId) => layoutService.updateTabsForFolderRename(ws, oldId, newId),
    closeFile: async (ws, id) => {
      await layoutService.closeFileTabs(ws, id);
    },
    closeFolder: async (ws, id) => {
      await layoutService.closeFolderTabs(ws, id);
    },
  };
}

/** Saves what the editors of these notes still hold (every editor without ids). */
async function flushPendingSaves(store: WiredStore, fileIds?: readonly string[]): Promise<void> {
  if (fileIds === undefined) return flushEditorSavesOrFail();
  const ws = store.getState().config.lastUsedWorkspace;
  if (!ws || fileIds.length === 0) return;
  const wanted = new Set(fileIds);
  const { tabs } = await getWorkspaceData(ws);
  await flushEditorSavesOrFail(
    editorIdsOf(tabs.filter((tab) => tab.fileId !== null && wanted.has(tab.fileId))),
  );
}

async function focusedTab(ws: string): Promise<FocusedTab | null> {
  const { tab } = await readFocusedTab(workspaceDatabase(ws), ws);
  if (!tab) return null;
  return {
    contentType: tab.contentType ?? 'file',
    fileId: tab.fileId,
    title: tab.title,
    editorId: editorIdsOf([tab])[0],
  };
}

/** Fills the file service's ports and the action slots of this window. */
export function wireServices(store: WiredStore): void {
  configureFileService({
    getState: store.getState,
    dispatch: store.dispatch,
    notices: { success: (text) => notice.success(text), error: (text) => notice.error(text) },
    tabs: tabUpdaters(store),
    flushPendingSaves: (fileIds) => flushPendingSaves(store, fileIds),
  });
  actionSlots.focusedTab = focusedTab;
  actionSlots.openTab = (ws, request) => openIn(store, ws, request);
  actionSlots.newNote = async (_ws, folder) => {
    const files = await import('@/lib/files');
    await files.createNote({ folder });
  };
  actionSlots.newFolder = async (_ws, folder) => {
    const files = await import('@/lib/files');
    await files.createFolder(folder || undefined);
  };
  if (!deferredSlots.deepLinks.includes(DeepLinkService)) {
    deferredSlots.deepLinks.push(DeepLinkService);
  }
}
