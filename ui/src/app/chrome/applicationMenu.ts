import type { Menu, MenuItem } from '@/components';
import { gitManaged } from '@/features/git';
import { invoke } from '@/host';
import { endpoint } from '@/lib/endpoints';
import { toggleSidebarFocus } from '@/lib/panes/sidebarFocus';
import { selectHideAi } from '@/lib/store/selectors';
import type { WorkspaceSummary } from '@/lib/store/types';

import type { AppState } from '../store/savedSlices';
import type { AppCommand } from './commandRegistry';

export type { Menu, MenuItem };

/** The updater's manual check, which the help dialogs provide. */
export const helpSlots: { checkForUpdates: (() => Promise<void>) | null } = {
  checkForUpdates: null,
};

export type EditCommand = 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'selectAll';

/** What the menus do; the title bar wires these to the host and the store. */
export interface MenuCommands {
  /** Emits `menu-action` to every window (only the focused one acts). */
  action(action: string, extra?: { workspaceId?: string; fileId?: string }): void;
  /** Runs a menu action in this window only (its keyboard shortcut). */
  runHere(action: string): void;
  edit(command: EditCommand): void;
  openSettings(section: string): void;
  toggleSidebar(name: 'global' | 'meta'): void;
  setAlwaysOnTop(value: boolean): void;
  searchInNotes(): void;
  exit(): void;
}

/** What the menus show of the store; the title bar selects only this. */
export interface MenuState {
  current: string;
  others: WorkspaceSummary[];
  trayHidden: boolean;
  alwaysOnTop: boolean;
  focusMode: boolean;
  globalOpen: boolean;
  metaOpen: boolean;
  gitManaged: boolean;
  hideAi: boolean;
}

export function selectMenuState(state: AppState): MenuState {
  const current = state.config.lastUsedWorkspace;
  return {
    current,
    others: Object.values(state.config.workspaces)
      .filter((workspace) => workspace.uuid !== current)
      .sort((a, b) => (a.order ?? 0) - (b.order ?? 0)),
    trayHidden: state.config.app.hideSystemTray,
    alwaysOnTop: state.config.app.alwaysOnTop,
    focusMode: state.appCommands.focusMode.active,
    globalOpen: state.config.sidebars.global?.isOpen ?? false,
    metaOpen: state.config.sidebars.meta?.isOpen ?? false,
    gitManaged: gitManaged(state.git, current),
    hideAi: selectHideAi(state),
  };
}

/** Menu states are equal when what the menus show is. */
export function sameMenuState(a: MenuState, b: MenuState): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

const keys = (...names: string[]) => names;
const notYet = () => false;

/**
 * The window's commands, each with its label and keys. `state` is read when a
 * command runs or is checked, so the list itself stays the same.
 */
export function menuCommandList(run: MenuCommands, state: () => MenuState): AppCommand[] {
  const act = (id: string, label: string, shortcut?: string[]): AppCommand => ({
    id,
    label,
    keys: shortcut,
    // The menus emit to every window (only the focused one acts); a key acts here.
    run: () => run.runHere(id),
  });
  const edit = (id: EditCommand, label: string, shortcut: string[]): AppCommand => ({
    id,
    label,
    keys: shortcut,
    native: true,
    run: () => run.edit(id),
  });
  return [
    act('new-note', 'New Note', keys('Ctrl', 'N')),
    act('new-folder', 'New Folder', keys('Ctrl', 'Shift', 'N')),
    // Ctrl+Shift+U is the input methods' Unicode entry on Linux.
    act('open-note-in-new-window', 'Open Note in New Window', keys('Ctrl', 'Alt', 'O')),
    act('quick-capture', 'Quick Capture…'),
    act('export-note', 'Export Note'),
    {
      id: 'open-settings',
      label: 'Settings…',
      keys: keys('Ctrl', ','),
      run: () => run.openSettings('general'),
    },
    { id: 'exit', label: 'Exit', keys: keys('Alt', 'F4'), run: run.exit },
    edit('undo', 'Undo', keys('Ctrl', 'Z')),
    // Ctrl+Y is Recently Viewed (the shortcuts sheet); Redo is Ctrl+Shift+Z.
    edit('redo', 'Redo', keys('Ctrl', 'Shift', 'Z')),
    edit('cut', 'Cut', keys('Ctrl', 'X')),
    edit('copy', 'Copy', keys('Ctrl', 'C')),
    edit('paste', 'Paste', keys('Ctrl', 'V')),
    edit('selectAll', 'Select All', keys('Ctrl', 'A')),
    act('copy-vellaris-url', 'Copy Vellaris URL', keys('Ctrl', 'Shift', ',')),
    act('copy-vellaris-markdown-url', 'Copy Vellaris URL in Markdown'),
    {
      id: 'toggle-sidebar',
      label: 'Toggle Sidebar',
      keys: keys('Ctrl', 'Shift', 'D'),
      run: () => run.toggleSidebar('global'),
    },
    {
      id: 'toggle-meta-sidebar',
      label: 'Toggle Meta Sidebar',
      keys: keys('Ctrl', '/'),
      run: () => run.toggleSidebar('meta'),
    },
    act('toggle-focus-mode', 'Enter Focus Mode', keys('Ctrl', 'Shift', 'L')),
    {
      id: 'toggle-sidebar-focus',
      label: 'Focus Sidebar List',
      keys: keys('Ctrl', 'Shift', 'E'),
      run: () => void toggleSidebarFocus(state().current).catch(() => undefined),
    },
    act('open-recently-viewed', 'Recently Viewed', keys('Ctrl', 'Y')),
    {
      id: 'keep-always-on-top',
      label: 'Keep Always on Top',
      run: () => run.setAlwaysOnTop(!state().alwaysOnTop),
    },
    {
      id: 'search-in-notes',
      label: 'Search in Notes',
      keys: keys('Ctrl', 'Shift', 'F'),
      run: run.searchInNotes,
    },
    // The focused note's editor (the command palette lists these).
    act('collapse-all-media', 'Collapse All Media'),
    act('expand-all-media', 'Expand All Media'),
    act('open-inbox', 'Open Inbox'),
    act('goto-daily', 'Go to Daily Desk'),
    act('goto-notes', 'Go to Notes'),
    act('goto-templates', 'Go to Templates'),
    act('goto-graph', 'Open Graph View'),
    act('goto-views', 'Go to Views'),
    act('create-workspace', 'Create Workspace'),
    act('sync-now', 'Sync Now'),
    act('pull-changes', 'Pull Changes'),
    // Ctrl+O is bound but not shown (the AI menu lists no key for it).
    { ...act('ask-vellaris', 'Ask Vellaris'), keys: keys('Ctrl', 'O') },
    {
      ...act('writing-assistant', 'Writing Assistant', keys('Ctrl', 'J')),
      // With AI features shown, the editor binds Ctrl+J.
      enabled: () => state().hideAi,
    },
    // The shortcuts sheet opens on this event.
    {
      id: 'keyboard-shortcuts',
      label: 'Keyboard Shortcuts',
      keys: keys('Ctrl', 'Shift', '/'),
      run: () => window.dispatchEvent(new Event('open-keyboard-shortcuts')),
    },
    {
      id: 'read-documentation',
      label: 'Read Documentation',
      run: () => {
        const url = endpoint('docs.home');
        if (url) invoke('plugin:opener|open_url', { url }).catch(() => undefined);
      },
    },
    // Feedback, the changelog and the about page come later; until then their
    // items are shown disabled rather than doing nothing.
    { id: 'send-feedback', label: 'Send Feedback', enabled: notYet, run: () => {} },
    { id: 'report-issues', label: 'Report Issues', enabled: notYet, run: () => {} },
    {
      id: 'check-for-updates',
      label: 'Check for Updates…',
      enabled: () => helpSlots.checkForUpdates !== null,
      run: () => void helpSlots.checkForUpdates?.(),
    },
    { id: 'view-changelog', label: 'View Changelog…', enabled: notYet, run: () => {} },
    { id: 'about', label: 'About Vellaris', enabled: notYet, run: () => {} },
  ];
}

type Lookup = (id: string) => AppCommand | undefined;

/** The application menu of the title bar: commands by id, with what the state adds. */
export function applicationMenus(state: MenuState, command: Lookup, run: MenuCommands): Menu[] {
  const item = (id: string, extra: Partial<MenuItem> = {}): MenuItem => {
    const found = command(id);
    if (!found) return { label: id, disabled: true, ...extra };
    const enabled = found.enabled?.() !== false;
    return {
      label: found.label,
      keyboardShortCut: found.keys,
      disabled: !enabled,
      // Menu items that are actions go to every window; only the focused one acts.
      onClick: found.native || !isAction(id) ? found.run : () => run.action(id),
      ...extra,
    };
  };

  const file: MenuItem[] = [
    item('new-note'),
    item('new-folder'),
    item('open-note-in-new-window'),
    ...(state.trayHidden ? [] : [item('quick-capture')]),
    item('export-note', { separator: true }),
    item('open-settings', { separator: true }),
    item('exit'),
  ];
  const edit: MenuItem[] = [
    item('undo'),
    item('redo', { separator: true }),
    item('cut'),
    item('copy'),
    item('paste'),
    item('selectAll', { separator: true }),
    item('copy-vellaris-url'),
    item('copy-vellaris-markdown-url'),
  ];
  const view: MenuItem[] = [
    item('toggle-sidebar', { checked: state.globalOpen }),
    item('toggle-meta-sidebar', { checked: state.metaOpen, separator: true }),
    item('toggle-focus-mode', {
      label: state.focusMode ? 'Exit Focus Mode' : 'Enter Focus Mode',
      checked: state.focusMode,
      separator: true,
    }),
    item('open-recently-viewed', { separator: true }),
    item('keep-always-on-top', { checked: state.alwaysOnTop }),
  ];
  const navigate: MenuItem[] = [
    item('search-in-notes', { separator: true }),
    item('open-inbox', { separator: true }),
    item('goto-daily'),
    item('goto-notes'),
    item('goto-templates', { separator: true }),
    item('goto-graph'),
    item('goto-views'),
  ];
  const workspace: MenuItem[] = [item('create-workspace')];
  if (state.others.length > 0) {
    const submenu = (action: string) =>
      state.others.map((other) => ({
        label: other.name,
        onClick: () => run.action(action, { workspaceId: other.uuid }),
      }));
    workspace.push(
      { label: 'Switch Workspace Here', submenu: submenu('switch-workspace') },
      {
        label: 'Open Workspace in New Window',
        separator: true,
        submenu: submenu('open-workspace-in-new-window'),
      },
    );
  }
  if (state.gitManaged) workspace.push(item('sync-now'), item('pull-changes'));
  const help: MenuItem[] = [
    item('keyboard-shortcuts', { separator: true }),
    // Not shown while the documentation has no address.
    ...(endpoint('docs.home') ? [item('read-documentation')] : []),
    item('send-feedback'),
    item('report-issues', { separator: true }),
    item('check-for-updates'),
    item('view-changelog'),
    item('about'),
  ];

  const menus: Menu[] = [
    { label: 'File', items: file },
    { label: 'Edit', items: edit },
    { label: 'View', items: view },
    { label: 'Navigate', items: navigate },
    { label: 'Workspace', items: workspace },
  ];
  if (!state.hideAi) {
    menus.push({
      label: 'AI',
      // The AI menu shows no key for Ask Vellaris.
      items: [
        item('ask-vellaris', { keyboardShortCut: undefined }),
        item('writing-assistant', { disabled: false }),
      ],
    });
  }
  menus.push({ label: 'Help', items: help });
  return menus;
}

/** The action ids that travel as `menu-action`. */
const ACTIONS = new Set([
  'new-note',
  'new-folder',
  'open-note-in-new-window',
  'quick-capture',
  'export-note',
  'copy-vellaris-url',
  'copy-vellaris-markdown-url',
  'toggle-focus-mode',
  'open-recently-viewed',
  'open-inbox',
  'goto-daily',
  'goto-notes',
  'goto-templates',
  'goto-graph',
  'goto-views',
  'create-workspace',
  'sync-now',
  'pull-changes',
  'ask-vellaris',
  'writing-assistant',
]);

function isAction(id: string): boolean {
  return ACTIONS.has(id);
}

/** The document windows' menus: File and Edit only. */
export function documentMenus(command: Lookup, closeWindow: () => void): Menu[] {
  const edit = (id: string, separator = false): MenuItem => {
    const found = command(id);
    return { label: found?.label ?? id, separator, onClick: found?.run };
  };
  return [
    {
      label: 'File',
      items: [{ label: 'Close Window', keyboardShortCut: ['Ctrl', 'W'], onClick: closeWindow }],
    },
    {
      label: 'Edit',
      items: [
        edit('undo'),
        edit('redo', true),
        edit('cut'),
        edit('copy'),
        edit('paste'),
        edit('selectAll'),
      ],
    },
  ];
}
