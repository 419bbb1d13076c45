// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';

import {
  CREATE_WORKSPACE,
  CREATE_WORKSPACE_SETTINGS,
  SET_LAST_USED_WORKSPACE,
  UPDATE_WORKSPACE_SETTINGS,
} from '@/lib/store/actions';

import { appReducer } from '../store/savedSlices';
import type { AppState } from '../store/savedSlices';
import { applicationMenus, menuCommandList, selectMenuState } from './applicationMenu';
import type { Menu, MenuCommands, MenuItem } from './applicationMenu';
import { CommandRegistry } from './commandRegistry';

function stateWith(uuids: string[]): AppState {
  let state = appReducer(undefined, { type: 'init' });
  for (const uuid of uuids) {
    const data = { uuid, name: `Name ${uuid}`, path: `/${uuid}` };
    state = appReducer(state, CREATE_WORKSPACE({ uuid, data }));
    state = appReducer(
      state,
      CREATE_WORKSPACE_SETTINGS({
        uuid,
        data: { ...data, settings: {}, recentlySearched: [], files: [] },
      }),
    );
  }
  return appReducer(state, SET_LAST_USED_WORKSPACE({ uuid: uuids[0] ?? '' }));
}

const commands = (): MenuCommands => ({
  action: vi.fn(),
  runHere: vi.fn(),
  edit: vi.fn(),
  openSettings: vi.fn(),
  toggleSidebar: vi.fn(),
  setAlwaysOnTop: vi.fn(),
  searchInNotes: vi.fn(),
  exit: vi.fn(),
});

function menusFor(state: AppState, run = commands()) {
  const menuState = selectMenuState(state);
  const registry = new CommandRegistry();
  registry.register(menuCommandList(run, () => menuState));
  return { menus: applicationMenus(menuState, (id) => registry.get(id), run), registry, run };
}

const flat = (menus: Menu[]): MenuItem[] =>
  menus.flatMap((menu) => menu.items.flatMap((item) => [item, ...(item.submenu ?? [])]));

/** The keydown a user makes for the key names shown on a menu item. */
function keydown(keys: string[]): KeyboardEvent {
  const main = keys.find((key) => !['Ctrl', 'Shift', 'Alt'].includes(key))!;
  const codes: Record<string, string> = { ',': 'Comma', '/': 'Slash' };
  const code = /^[A-Z]$/.test(main) ? `Key${main}` : (codes[main] ?? main);
  return new KeyboardEvent('keydown', {
    code,
    key: main.toLowerCase(),
    ctrlKey: keys.includes('Ctrl'),
    shiftKey: keys.includes('Shift'),
    altKey: keys.includes('Alt'),
    cancelable: true,
  });
}

describe('the application menu', () => {
  it('lists the switch submenus only when other workspaces exist', () => {
    const workspace = (menus: Menu[]) => menus.find((menu) => menu.label === 'Workspace');
    expect(workspace(menusFor(stateWith(['a'])).menus)?.items.map((item) => item.label)).toEqual([
      'Create Workspace',
    ]);
    const { menus, run } = menusFor(stateWith(['a', 'b', 'c']));
    const switchHere = workspace(menus)?.items.find(
      (item) => item.label === 'Switch Workspace Here',
    );
    expect(switchHere?.submenu?.map((item) => item.label)).toEqual(['Name b', 'Name c']);
    switchHere?.submenu?.[1]?.onClick?.();
    expect(run.action).toHaveBeenCalledWith('switch-workspace', { workspaceId: 'c' });
  });

  it('labels shortcuts with key names and leaves Quick Capture out while the tray is hidden', () => {
    const state = stateWith(['a']);
    const file = menusFor(state).menus[0];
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
    expect(menusFor(hidden).menus[0]?.items.some((item) => item.label === 'Quick Capture…')).toBe(
      false,
    );
  });

  it('binds every shortcut it shows, each chord once', () => {
    const { menus, registry } = menusFor(stateWith(['a']));
    const shown = flat(menus).filter((item) => item.keyboardShortCut?.length);
    const chords = shown.map((item) => item.keyboardShortCut!.join('+'));
    expect(new Set(chords).size).toBe(chords.length);
    expect(chords).toContain('Ctrl+Shift+Z'); // Redo; Ctrl+Y is Recently Viewed
    expect(chords.filter((chord) => chord === 'Ctrl+Y')).toHaveLength(1);
    for (const item of shown) {
      const command = registry
        .all()
        .find((c) => c.keys?.join('+') === item.keyboardShortCut!.join('+'));
      expect(command, item.label).toBeDefined();
      // The edit commands' keys are the web view's own; every other one is handled here.
      if (!command!.native)
        expect(registry.handleKey(keydown(item.keyboardShortCut!)), item.label).toBe(true);
    }
  });

  it('runs a shortcut in this window and a menu click in every window', () => {
    const { menus, registry, run } = menusFor(stateWith(['a']));
    registry.handleKey(keydown(['Ctrl', 'Shift', 'L']));
    expect(run.runHere).toHaveBeenCalledWith('toggle-focus-mode');
    expect(run.action).not.toHaveBeenCalled();
    flat(menus)
      .find((item) => item.label === 'Enter Focus Mode')
      ?.onClick?.();
    expect(run.action).toHaveBeenCalledWith('toggle-focus-mode');
  });

  it('binds Ctrl+J to the writing assistant only while AI features are hidden', () => {
    const shown = menusFor(stateWith(['a']));
    shown.registry.handleKey(keydown(['Ctrl', 'J']));
    expect(shown.run.runHere).not.toHaveBeenCalled();
    let state = stateWith(['a']);
    state = appReducer(
      state,
      UPDATE_WORKSPACE_SETTINGS({ uuid: 'a', settings: { interface: { hideAi: true } } }),
    );
    const hidden = menusFor(state);
    expect(hidden.menus.some((menu) => menu.label === 'AI')).toBe(false);
    hidden.registry.handleKey(keydown(['Ctrl', 'J']));
    expect(hidden.run.runHere).toHaveBeenCalledWith('writing-assistant');
  });

  it('shows the check states, the Help items that can act, and Ctrl Alt O for a new note window', () => {
    const { menus } = menusFor(stateWith(['a']));
    const items = flat(menus);
    expect(items.find((item) => item.label === 'Toggle Sidebar')?.checked).toBe(true);
    expect(items.find((item) => item.label === 'Keep Always on Top')?.checked).toBe(false);
    const help = menus.find((menu) => menu.label === 'Help')?.items ?? [];
    // The documentation has no address here, and no updater check is installed.
    expect(help.map((item) => [item.label, Boolean(item.disabled)])).toEqual([
      ['Keyboard Shortcuts', false],
      ['Send Feedback', true],
      ['Report Issues', true],
      ['Check for Updates…', true],
      ['View Changelog…', true],
      ['About Vellaris', true],
    ]);
    expect(
      flat(menus).find((item) => item.label === 'Open Note in New Window')?.keyboardShortCut,
    ).toEqual(['Ctrl', 'Alt', 'O']);
  });
});
