import type { RootState } from '@/lib/store/rootReducer';
import { selectHideAi } from '@/lib/store/selectors';

/** One entry of the title bar's menus. */
export interface MenuItem {
  label: string;
  /** Key names as shown, such as ["Ctrl", "Shift", "N"]. */
  keyboardShortCut?: string[];
  checked?: boolean;
  /** A line after the item. */
  separator?: boolean;
  onClick?: () => void;
  submenu?: MenuItem[];
}

export interface Menu {
  label: string;
  items: MenuItem[];
}

export type EditCommand = 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'selectAll';

/** What the menus do; the title bar wires these to the host and the store. */
export interface MenuCommands {
  /** Emits `menu-action` to every window. */
  action(action: string, extra?: { workspaceId?: string; fileId?: string }): void;
  edit(command: EditCommand): void;
  openSettings(section: string): void;
  toggleSidebar(name: 'global' | 'meta'): void;
  setAlwaysOnTop(value: boolean): void;
  searchInNotes(): void;
  openFeedback(): void;
  toggleChangelog(): void;
  exit(): void;
}

const key = (...keys: string[]) => keys;

/** The application menu of the title bar, for the window's state. */
export function applicationMenus(state: RootState, run: MenuCommands): Menu[] {
  const current = state.config.lastUsedWorkspace;
  const trayHidden = state.config.app.hideSystemTray;
  const focusMode = state.appCommands.focusMode.active;
  const others = Object.values(state.config.workspaces)
    .filter((workspace) => workspace.uuid !== current)
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const git = state.git[current];
  const gitManaged = Boolean(git?.setupComplete) && git?.manageGitInVellaris !== false;

  const file: MenuItem[] = [
    {
      label: 'New Note',
      keyboardShortCut: key('Ctrl', 'N'),
      onClick: () => run.action('new-note'),
    },
    {
      label: 'New Folder',
      keyboardShortCut: key('Ctrl', 'Shift', 'N'),
      onClick: () => run.action('new-folder'),
    },
    {
      label: 'Open Note in New Window',
      keyboardShortCut: key('Ctrl', 'Shift', 'U'),
      onClick: () => run.action('open-note-in-new-window'),
    },
    ...(trayHidden
      ? []
      : [{ label: 'Quick Capture…', onClick: () => run.action('quick-capture') }]),
    { label: 'Export Note', separator: true, onClick: () => run.action('export-note') },
    {
      label: 'Settings…',
      keyboardShortCut: key('Ctrl', ','),
      separator: true,
      onClick: () => run.openSettings('general'),
    },
    { label: 'Exit', keyboardShortCut: key('Alt', 'F4'), onClick: run.exit },
  ];

  const edit: MenuItem[] = [
    { label: 'Undo', keyboardShortCut: key('Ctrl', 'Z'), onClick: () => run.edit('undo') },
    {
      label: 'Redo',
      keyboardShortCut: key('Ctrl', 'Y'),
      separator: true,
      onClick: () => run.edit('redo'),
    },
    { label: 'Cut', keyboardShortCut: key('Ctrl', 'X'), onClick: () => run.edit('cut') },
    { label: 'Copy', keyboardShortCut: key('Ctrl', 'C'), onClick: () => run.edit('copy') },
    { label: 'Paste', keyboardShortCut: key('Ctrl', 'V'), onClick: () => run.edit('paste') },
    {
      label: 'Select All',
      keyboardShortCut: key('Ctrl', 'A'),
      separator: true,
      onClick: () => run.edit('selectAll'),
    },
    {
      label: 'Copy Vellaris URL',
      keyboardShortCut: key('Ctrl', 'Shift', ','),
      onClick: () => run.action('copy-vellaris-url'),
    },
    {
      label: 'Copy Vellaris URL in Markdown',
      onClick: () => run.action('copy-vellaris-markdown-url'),
    },
  ];

  const view: MenuItem[] = [
    {
      label: 'Toggle Sidebar',
      keyboardShortCut: key('Ctrl', 'Shift', 'D'),
      checked: state.config.sidebars.global?.isOpen ?? false,
      onClick: () => run.toggleSidebar('global'),
    },
    {
      label: 'Toggle Meta Sidebar',
      keyboardShortCut: key('Ctrl', '/'),
      checked: state.config.sidebars.meta?.isOpen ?? false,
      separator: true,
      onClick: () => run.toggleSidebar('meta'),
    },
    {
      label: focusMode ? 'Exit Focus Mode' : 'Enter Focus Mode',
      keyboardShortCut: key('Ctrl', 'Shift', 'L'),
      checked: focusMode,
      separator: true,
      onClick: () => run.action('toggle-focus-mode'),
    },
    {
      label: 'Recently Viewed',
      keyboardShortCut: key('Ctrl', 'Y'),
      separator: true,
      onClick: () => run.action('open-recently-viewed'),
    },
    {
      label: 'Keep Always on Top',
      checked: state.config.app.alwaysOnTop,
      onClick: () => run.setAlwaysOnTop(!state.config.app.alwaysOnTop),
    },
  ];

  const navigate: MenuItem[] = [
    {
      label: 'Search in Notes',
      keyboardShortCut: key('Ctrl', 'Shift', 'F'),
      separator: true,
      onClick: run.searchInNotes,
    },
    { label: 'Open Inbox', separator: true, onClick: () => run.action('open-inbox') },
    { label: 'Go to Daily Desk', onClick: () => run.action('goto-daily') },
    { label: 'Go to Notes', onClick: () => run.action('goto-notes') },
    { label: 'Go to Templates', separator: true, onClick: () => run.action('goto-templates') },
    { label: 'Open Graph View', onClick: () => run.action('goto-graph') },
    { label: 'Go to Views', onClick: () => run.action('goto-views') },
  ];

  const workspace: MenuItem[] = [
    { label: 'Create Workspace', onClick: () => run.action('create-workspace') },
  ];
  if (others.length > 0) {
    const submenu = (action: string) =>
      others.map((other) => ({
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
  if (gitManaged) {
    workspace.push(
      { label: 'Sync Now', onClick: () => run.action('sync-now') },
      { label: 'Pull Changes', onClick: () => run.action('pull-changes') },
    );
  }

  const help: MenuItem[] = [
    { label: 'Keyboard Shortcuts', keyboardShortCut: key('Ctrl', 'Shift', '/'), separator: true },
    { label: 'Read Documentation' },
    { label: 'Send Feedback', onClick: run.openFeedback },
    { label: 'Report Issues', separator: true, onClick: run.openFeedback },
    { label: 'Check for Updates…' },
    { label: 'View Changelog…', onClick: run.toggleChangelog },
    { label: 'About Vellaris', onClick: () => run.openSettings('about') },
  ];

  const menus: Menu[] = [
    { label: 'File', items: file },
    { label: 'Edit', items: edit },
    { label: 'View', items: view },
    { label: 'Navigate', items: navigate },
    { label: 'Workspace', items: workspace },
  ];
  if (!selectHideAi(state)) {
    menus.push({
      label: 'AI',
      items: [
        { label: 'Ask Vellaris', onClick: () => run.action('ask-vellaris') },
        {
          label: 'Writing Assistant',
          keyboardShortCut: key('Ctrl', 'J'),
          onClick: () => run.action('writing-assistant'),
        },
      ],
    });
  }
  menus.push({ label: 'Help', items: help });
  return menus;
}

/** The document windows' menus: File and Edit only. */
export function documentMenus(run: MenuCommands, closeWindow: () => void): Menu[] {
  return [
    {
      label: 'File',
      items: [{ label: 'Close Window', keyboardShortCut: key('Ctrl', 'W'), onClick: closeWindow }],
    },
    {
      label: 'Edit',
      items: [
        { label: 'Undo', onClick: () => run.edit('undo') },
        { label: 'Redo', separator: true, onClick: () => run.edit('redo') },
        { label: 'Cut', onClick: () => run.edit('cut') },
        { label: 'Copy', onClick: () => run.edit('copy') },
        { label: 'Paste', onClick: () => run.edit('paste') },
        { label: 'Select All', onClick: () => run.edit('selectAll') },
      ],
    },
  ];
}
