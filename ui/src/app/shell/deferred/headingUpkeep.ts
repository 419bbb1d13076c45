import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';

import { invoke, useHostEvent } from '@/host';
import { isRecord } from '@/lib/storage';
import { useAppSelector } from '@/lib/store/hooks';

/** The UUIDs of `before` that `after` no longer lists. */
export function removedWorkspaces(before: readonly string[], after: readonly string[]): string[] {
  const kept = new Set(after);
  return before.filter((uuid) => !kept.has(uuid));
}

/**
 * Keeps the back end's heading index in step with the workspaces: the
 * current one (and its folder) is synchronised, removed ones are dropped,
 * and this window's cached headings are refreshed after saves. Failures are
 * ignored: the index catches up at its next synchronisation.
 */
export function useHeadingUpkeep(): void {
  const queryClient = useQueryClient();
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const path = useAppSelector(
    (state) => state.workspace[current]?.path ?? state.config.workspaces[current]?.path ?? '',
  );
  const list = useAppSelector((state) => state.config.workspaces);

  useEffect(() => {
    if (!current || !path) return;
    invoke('sync_heading_index', { workspaceId: current, workspacePath: path }).catch(
      () => undefined,
    );
  }, [current, path]);

  const known = useRef<string[] | null>(null);
  useEffect(() => {
    const now = Object.keys(list);
    const before = known.current;
    known.current = now;
    if (!before) return;
    for (const uuid of removedWorkspaces(before, now)) {
      invoke('remove_heading_workspace', { workspaceId: uuid }).catch(() => undefined);
    }
  }, [list]);

  const refresh = () => {
    if (current) void queryClient.invalidateQueries({ queryKey: ['note-headings', current] });
  };
  const refreshFor = (payload: unknown) => {
    if (!isRecord(payload) || payload.workspaceUuid === undefined) refresh();
    else if (payload.workspaceUuid === current) refresh();
  };
  useHostEvent('vellaris://workspace-changed', refreshFor);
  useHostEvent('vellaris-cross-window-file-saved', refreshFor);
  const latest = useRef(refreshFor);
  latest.current = refreshFor;
  useEffect(() => {
    const onSave = (event: Event) => latest.current((event as CustomEvent<unknown>).detail);
    window.addEventListener('vellaris-file-internal-save', onSave);
    return () => window.removeEventListener('vellaris-file-internal-save', onSave);
  }, []);
}
