import { describe, expect, it, vi } from 'vitest';

import { CREATE_WORKSPACE, SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';
import { rootReducer } from '@/lib/store/rootReducer';
import type { RootState } from '@/lib/store/rootReducer';

import { applicationMenus } from './applicationMenu';
import type { MenuCommands } from './applicationMenu';

function stateWith(uuids: string[]): RootState {
  let state = rootReducer(undefined, { type: 'init' });
  for (const uuid of uuids) {
    state = rootReducer(
      state,
      CREATE_WORKSPACE({ uuid, data: { uuid, name: `Name ${uuid}`, path: `/${uuid}` } }),
    );
  }
  return rootReducer(state, SET_LAST_USED_WORKSPACE({ uuid: uuids[0] ?? '' }));
}

const commands = (): MenuCommands => ({
  action: vi.fn(),
  edit: vi.fn(),
  openSettings: vi.fn(),
  toggleSidebar: vi.fn(),
  setAlwaysOnTop: vi.fn(),
  searchInNotes: vi.fn(),
  openFeedback: vi.fn(),
  toggleChangelog: vi.fn(),
  exit: vi.fn(),
});

const workspaceMenu = (state: RootState, run = commands()) =>
  applicationMenus(state, run).find((menu) => menu.label === 'Workspace');

describe('the application menu', () => {
  it('lists the switch submenus only when other workspaces exist', () => {
    expect(workspaceMenu(stateWith(['a']))?.items.map((item) => item.label)).toEqual([
      'Create Workspace',
    ]);
    const run = commands();
    const items = workspaceMenu(stateWith(['a', 'b', 'c']), run)?.items ?? [];
    const switchHere = items.find((item) => item.label === 'Switch Workspace Here');
    expect(switchHere?.submenu?.map((item) => item.label)).toEqual(['Name b', 'Name c']);
    switchHere?.submenu?.[1]?.onClick?.();
    expect(run.action).toHaveBeenCalledWith('switch-workspace', { workspaceId: 'c' });
  });

  it('labels shortcuts with key names and leaves Quick Capture out while the tray is hidden', () => {
    const state = stateWith(['a']);
    const file = applicationMenus(state, commands())[0];
    expect(file?.items.find((item) => item.label === 'New Folder')?.keyboardShortCut).toEqual([
      'Ctrl',
      'Shift',
      'N',
    ]);
    expect(file?.items.some((item) => item.label === 'Quick Capture…')).toBe(true);
    const hidden = {
      ...state,
      config: { ...state.config, app: { ...state.config.app, hideSystemTray: true } },
    };
    expect(
      applicationMenus(hidden, commands())[0]?.items.some(
        (item) => item.label === 'Quick Capture…',
      ),
    ).toBe(false);
  });
});
