// The create-tab operation: the one way every screen opens a note, a view, a
// chat, the graph or the inbox in a pane.
import type { Dispatch, UnknownAction } from '@reduxjs/toolkit';

import { addRecentlyViewed, categoryOfPath } from '@/lib/db';
import { SET_ASK_VELLARIS_CURRENT_CHAT_ID, SET_FOCUSED_INBOX_ITEM_ID } from '@/lib/store/actions';

import {
  ERRORS,
  createOrActivateTab,
  createPane,
  getWorkspaceData,
  paneExists,
} from './layoutService';
import type { TabResult } from './layoutService';
import type { PaneRecord, TabRecord, TabRequest } from './types';

export const PRESERVE_SIDEBAR_EVENT = 'vellaris:preserve-global-sidebar-tree';

/**
 * Work that later screens bring (a note's frontmatter and content, the
 * workspace's file synchronisation); nothing until then.
 */
export interface OpenTabHooks {
  prefetchFrontmatter(ws: string, noteId: string): Promise<void> | void;
  prefetchContent(ws: string, noteId: string): Promise<void> | void;
  syncWorkspace(ws: string): Promise<void> | void;
}

let hooks: OpenTabHooks = {
  prefetchFrontmatter: () => undefined,
  prefetchContent: () => undefined,
  syncWorkspace: () => undefined,
};

export function setOpenTabHooks(next: Partial<OpenTabHooks>): void {
  hooks = { ...hooks, ...next };
}

export const openTabHooks = (): OpenTabHooks => hooks;

export interface OpenTabEnv {
  workspaceId: string | null;
  focusedPaneId: string | null;
  dispatch: Dispatch<UnknownAction>;
}

const quietly = (work: () => Promise<void> | void) => {
  Promise.resolve()
    .then(work)
    .catch(() => undefined);
};

/** The recently-viewed entry of what a tab shows, if it names anything. */
function recentOfTab(tab: Pick<TabRecord, 'contentType' | 'fileId' | 'chatId' | 'category'>) {
  switch (tab.contentType ?? 'file') {
    case 'file':
      return tab.fileId
        ? { contentType: 'file' as const, id: tab.fileId, category: tab.category }
        : null;
    case 'view':
      return tab.fileId ? { contentType: 'view' as const, id: tab.fileId } : null;
    case 'chat':
      return tab.chatId ? { contentType: 'chat' as const, id: tab.chatId } : null;
    case 'graph':
      return { contentType: 'graph' as const, id: '__graph__' };
    case 'inbox':
      return tab.fileId ? { contentType: 'inbox' as const, id: tab.fileId } : null;
  }
}

/** Records a visit to what the tab shows in the recently viewed list. */
export function recordVisit(
  ws: string,
  tab: Pick<TabRecord, 'contentType' | 'fileId' | 'chatId' | 'category'>,
): void {
  const recent = recentOfTab(tab);
  if (recent) quietly(() => addRecentlyViewed(recent, ws));
}

/** A chat tab becomes the current chat, an inbox tab the focused inbox item. */
export function followTab(
  dispatch: Dispatch<UnknownAction>,
  tab: Pick<TabRecord, 'contentType' | 'fileId' | 'chatId'>,
): void {
  if (tab.contentType === 'chat')
    dispatch(SET_ASK_VELLARIS_CURRENT_CHAT_ID({ currentChatId: tab.chatId ?? null }));
  if (tab.contentType === 'inbox') dispatch(SET_FOCUSED_INBOX_ITEM_ID(tab.fileId ?? null));
}

/** The first leaf pane in tree order, else any leaf. */
function firstLeaf(
  panes: readonly PaneRecord[],
  rootId: string | undefined,
): PaneRecord | undefined {
  const byId = new Map(panes.map((pane) => [pane.id, pane]));
  const seen = new Set<string>();
  let pane = rootId ? byId.get(rootId) : undefined;
  while (pane && pane.type !== 'leaf' && !seen.has(pane.id)) {
    seen.add(pane.id);
    pane = byId.get(pane.childIds?.[0] ?? '');
  }
  return pane?.type === 'leaf' ? pane : panes.find((each) => each.type === 'leaf');
}

async function targetPane(ws: string, wanted: string | null | undefined): Promise<string> {
  if (wanted && (await paneExists(ws, wanted))) return wanted;
  const { layout, panes } = await getWorkspaceData(ws);
  const leaf = firstLeaf(panes, layout?.rootPaneId);
  if (leaf) return leaf.id;
  try {
    return (await createPane(ws)).id;
  } catch (cause) {
    throw new Error(ERRORS.noPane, { cause });
  }
}

/** Opens `request` (reusing a tab that shows it already) and answers the tab. */
export async function openTab(request: TabRequest, env: OpenTabEnv): Promise<TabResult> {
  const contentType = request.contentType ?? 'file';
  if (request.preserveSidebarContext) {
    window.dispatchEvent(
      new CustomEvent(PRESERVE_SIDEBAR_EVENT, {
        detail: { targetKey: `${contentType}:${request.fileId ?? request.chatId ?? ''}` },
      }),
    );
  }
  const ws = request.workspaceId ?? env.workspaceId;
  if (!ws) throw new Error(ERRORS.noPane);
  const paneId = await targetPane(ws, request.paneId ?? env.focusedPaneId);
  const category =
    request.category ??
    (contentType === 'file' && request.fileId ? categoryOfPath(request.fileId) : '');
  const full: TabRequest = {
    ...request,
    contentType,
    category,
    title: request.title ?? (request.fileId ? request.fileId.replace(/\.md$/, '') : ''),
  };
  recordVisit(ws, {
    contentType,
    fileId: request.fileId ?? null,
    chatId: request.chatId ?? null,
    category,
  });
  if (contentType === 'file' && request.fileId) {
    const noteId = request.fileId;
    quietly(() => hooks.prefetchFrontmatter(ws, noteId));
  }
  const result = await createOrActivateTab(ws, paneId, full);
  followTab(env.dispatch, result.tab);
  return result;
}
