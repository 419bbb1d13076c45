import { invoke } from '@/host';
import { flushAll } from '@/lib/lifecycle';
import { OPEN_SETTINGS_DIALOG, TOGGLE_FOCUS_MODE } from '@/lib/store/commandActions';
import { notesRouteOf } from '@/lib/routes';
import { isRecord } from '@/lib/storage';

import type { AppState } from '../store/savedSlices';

/** The payload of `menu-action` and `tray-menu-action`. */
export interface MenuAction {
  action: string;
  workspaceId?: string;
  fileId?: string;
}

export function parseMenuAction(payload: unknown): MenuAction | null {
  if (!isRecord(payload) || typeof payload.action !== 'string') return null;
  return {
    action: payload.action,
    workspaceId: typeof payload.workspaceId === 'string' ? payload.workspaceId : undefined,
    fileId: typeof payload.fileId === 'string' ? payload.fileId : undefined,
  };
}

export interface MenuActionContext {
  getState(): AppState;
  dispatch(action: unknown): unknown;
  navigate(path: string): void;
}

/** Switches this window to `uuid`, unless another window shows it (that one is focused). */
export async function switchWorkspaceHere(
  context: MenuActionContext,
  uuid: string,
  route?: string,
): Promise<void> {
  const answer = await invoke('switch_workspace_or_focus_existing', {
    workspaceUuid: uuid,
    ...(route === undefined ? {} : { route }),
  });
  if (answer.action === 'switch-current') {
    context.navigate(
      route === undefined ? notesRouteOf(uuid) : `/workspace/${encodeURIComponent(uuid)}/${route}`,
    );
  }
}

/**
 * Carries out one menu action in this window. Actions that act on panes,
 * tabs, notes or the AI panel have nothing to act on yet and do nothing.
 */
export async function runMenuAction(context: MenuActionContext, menu: MenuAction): Promise<void> {
  const state = context.getState();
  const current = state.config.lastUsedWorkspace;
  switch (menu.action) {
    case 'create-workspace':
      context.navigate('/workspace/create');
      return;
    case 'switch-workspace':
      if (menu.workspaceId) await switchWorkspaceHere(context, menu.workspaceId);
      return;
    case 'open-workspace-in-new-window':
      if (menu.workspaceId) {
        await invoke('open_workspace_in_new_window', { workspaceUuid: menu.workspaceId });
      }
      return;
    case 'open-settings':
      context.dispatch(OPEN_SETTINGS_DIALOG({ selectedSetting: 'general' }));
      return;
    case 'toggle-focus-mode':
      context.dispatch(
        TOGGLE_FOCUS_MODE(
          { active: !state.appCommands.focusMode.active },
          state.appCommands.focusMode.active,
        ),
      );
      return;
    case 'open-recently-viewed':
      window.dispatchEvent(new Event('vellaris-open-recently-viewed-command'));
      return;
    case 'quick-capture':
      if (current && !state.config.app.hideSystemTray) {
        await invoke('open_quick_capture_window', { workspaceUuid: current });
      }
      return;
    default:
      return;
  }
}

/** Ends the application (File › Exit), once what is pending is saved. */
export function exitApplication(): void {
  flushAll()
    .then(() => invoke('plugin:process|exit', { code: 0 }))
    .catch(() => undefined);
}
