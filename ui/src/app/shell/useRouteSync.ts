import { useEffect, useRef } from 'react';

import { invoke } from '@/host';
import { switchDatabaseWorkspace } from '@/lib/db';
import { SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { isNotePopout, isQuickCapturePopout, workspaceUuidOfPath } from '@/lib/routes';
import { LAST_USED_WORKSPACE_KEY, writeJson } from '@/lib/storage';

/**
 * Keeps the window's route, the store's current workspace and the back end's
 * record of which workspace this window shows together. Answers whether the
 * route may render: it names no workspace, or the current one.
 */
export function useRouteSync(path: string): boolean {
  const dispatch = useAppDispatch();
  const routeWorkspace = workspaceUuidOfPath(path);
  const popout = isNotePopout(path) || isQuickCapturePopout(path);
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const record = useAppSelector((state) =>
    routeWorkspace ? state.workspace[routeWorkspace] : undefined,
  );
  const registered = useRef<string | null>(null);

  useEffect(() => {
    // The window works in one workspace: the others' databases close.
    switchDatabaseWorkspace(current || null);
  }, [current]);

  useEffect(() => {
    if (routeWorkspace === null) {
      if (registered.current === 'none') return;
      registered.current = 'none';
      invoke('set_current_window_workspace', { workspaceUuid: null }).catch(() => undefined);
      return;
    }
    // Switch the store first; the next render registers the window.
    if (routeWorkspace !== current) {
      dispatch(SET_LAST_USED_WORKSPACE({ uuid: routeWorkspace }));
      return;
    }
    const key = popout ? `sat:${routeWorkspace}` : routeWorkspace;
    if (registered.current === key) return;
    registered.current = key;
    invoke(
      'set_current_window_workspace',
      popout
        ? { workspaceUuid: routeWorkspace, satellite: true }
        : { workspaceUuid: routeWorkspace },
    ).catch(() => undefined);
    if (record) writeJson(window.localStorage, LAST_USED_WORKSPACE_KEY, record);
  }, [routeWorkspace, current, popout, record, dispatch]);

  return routeWorkspace === null || routeWorkspace === current;
}
