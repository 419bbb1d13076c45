// The window's frontmatter cache in React: kept on the current workspace and
// refreshed by index changes, saves here and saves in other windows.
import { useEffect, useSyncExternalStore } from 'react';

import { useHostEvent } from '@/host';
import { EXTERNAL_FILE_UPDATE, FILE_INTERNAL_SAVE } from '@/lib/files/events';
import type { FileInternalSave } from '@/lib/files/events';

import { frontmatterCache } from './cache';
import type { FrontmatterKind } from './cache';

const stringIds = (ids: unknown): string[] | null =>
  Array.isArray(ids) && ids.every((id) => typeof id === 'string') ? ids : null;

/** Keeps the cache on this workspace while mounted; mount it once per window. */
export function useFrontmatterCacheUpkeep(workspaceId: string, workspacePath: string): void {
  useEffect(() => {
    if (workspaceId && workspacePath) frontmatterCache.ensure(workspaceId, workspacePath);
  }, [workspaceId, workspacePath]);
  useHostEvent('indexed-frontmatter-changed', (payload) => {
    const change = payload as { workspaceId?: unknown; ids?: unknown } | null;
    if (typeof change?.workspaceId === 'string') {
      frontmatterCache.changed(change.workspaceId, stringIds(change.ids));
    }
  });
  useHostEvent('vellaris-cross-window-file-saved', (payload) => {
    const saved = payload as { workspaceUuid?: unknown; fileId?: unknown } | null;
    if (typeof saved?.workspaceUuid === 'string' && typeof saved.fileId === 'string') {
      frontmatterCache.changed(saved.workspaceUuid, [saved.fileId]);
    }
  });
  useHostEvent('vellaris://workspace-changed', () => frontmatterCache.changed(workspaceId));
  useEffect(() => {
    const onSave = (event: Event) => {
      const fileId = (event as CustomEvent<FileInternalSave>).detail?.fileId;
      if (typeof fileId === 'string') frontmatterCache.changed(workspaceId, [fileId]);
    };
    window.addEventListener(FILE_INTERNAL_SAVE, onSave);
    window.addEventListener(EXTERNAL_FILE_UPDATE, onSave);
    return () => {
      window.removeEventListener(FILE_INTERNAL_SAVE, onSave);
      window.removeEventListener(EXTERNAL_FILE_UPDATE, onSave);
    };
  }, [workspaceId]);
}

function useKind<T>(kind: FrontmatterKind, read: () => T): T {
  return useSyncExternalStore((listener) => frontmatterCache.subscribe(kind, listener), read);
}

export const useLockedNotes = () => useKind('locked', () => frontmatterCache.lockedSnapshot());
export const usePinnedNotes = () => useKind('pinned', () => frontmatterCache.pinnedSnapshot());
export const useFrontmatterTags = () => useKind('tags', () => frontmatterCache.tagsSnapshot());
export const usePropertyCounts = () =>
  useKind('properties', () => frontmatterCache.propertyCountsSnapshot());
export const useParsedFrontmatter = () =>
  useKind('parsed', () => frontmatterCache.parsedSnapshot());
/** Whether the cache has loaded (or given up loading) the workspace. */
export const useFrontmatterReady = () => useKind('raw', () => frontmatterCache.ready);
