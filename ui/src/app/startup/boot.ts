import type { Dispatch, UnknownAction } from '@reduxjs/toolkit';
import type { QueryClient } from '@tanstack/react-query';

import { switchDatabaseWorkspace, warmUpWorkspace } from '@/lib/db';

import { SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';
import type { RootState } from '@/lib/store/rootReducer';
import { workspacesByOrder } from '@/lib/store/selectors';
import { lastUsedWorkspaceUuid } from '@/lib/storage';
import { notesRouteOf, workspaceUuidOfPath } from '@/lib/routes';

export interface BootDecision {
  mainStart: boolean;
  startupWorkspace: string | null;
  /** The path the window must move to before the router follows, if any. */
  replacePath: string | null;
  /** The current workspace to set (empty: none), if it must change. */
  setLastUsed: string | null;
}

/** The workspace a window falls back to: the stored last one if known, else the first by order. */
export function fallbackWorkspace(state: RootState, storedLastUsed: unknown): string | null {
  const stored = lastUsedWorkspaceUuid(storedLastUsed);
  if (stored && state.workspace[stored]) return stored;
  return workspacesByOrder(state.workspace)[0]?.uuid ?? null;
}

/** Pure: where a window starts, given its path, its loaded store and local storage's last workspace. */
export function decideBoot(path: string, state: RootState, storedLastUsed: unknown): BootDecision {
  const routeWorkspace = workspaceUuidOfPath(path);
  const mainStart = path === '/' || (path.startsWith('/workspace/') && routeWorkspace !== null);
  const startupWorkspace = mainStart
    ? routeWorkspace && state.workspace[routeWorkspace]
      ? routeWorkspace
      : fallbackWorkspace(state, storedLastUsed)
    : routeWorkspace;
  const replacePath =
    mainStart && startupWorkspace !== routeWorkspace
      ? startupWorkspace
        ? notesRouteOf(startupWorkspace)
        : '/'
      : null;
  const wanted = startupWorkspace ?? '';
  const setLastUsed =
    (startupWorkspace !== null || mainStart) && state.config.lastUsedWorkspace !== wanted
      ? wanted
      : null;
  return { mainStart, startupWorkspace, replacePath, setLastUsed };
}

export interface BootEffects {
  win: Window;
  label: string;
  getState(): RootState;
  dispatch: Dispatch<UnknownAction>;
  storedLastUsed: unknown;
  /** The window's query cache: the warm-up fills it. */
  queryClient?: QueryClient;
}

/**
 * Runs the boot once the store is loaded; the root renders after it resolves.
 * The main window's saved session is restored by the caller once the window
 * is on screen.
 */
export async function boot(effects: BootEffects): Promise<BootDecision> {
  const { win } = effects;
  const decision = decideBoot(win.location.pathname, effects.getState(), effects.storedLastUsed);
  if (decision.replacePath !== null) {
    win.history.replaceState(win.history.state, '', decision.replacePath);
    win.dispatchEvent(new PopStateEvent('popstate', { state: win.history.state }));
  }
  if (decision.setLastUsed !== null) {
    effects.dispatch(SET_LAST_USED_WORKSPACE({ uuid: decision.setLastUsed }));
  }
  const workspace = decision.startupWorkspace;
  if (decision.mainStart && workspace !== null && effects.queryClient) {
    const state = effects.getState();
    try {
      switchDatabaseWorkspace(workspace);
      await warmUpWorkspace(effects.queryClient, {
        workspaceId: workspace,
        path: win.location.pathname,
        workspaceSettings: state.workspace[workspace]?.settings ?? {},
        globalSidebarOpen: state.config.sidebars.global?.isOpen ?? false,
      });
    } catch {
      // The screens read for themselves; a cold cache only costs time.
    }
  }
  return decision;
}
