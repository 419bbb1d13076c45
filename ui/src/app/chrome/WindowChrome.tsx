import { useEffect, useMemo } from 'react';
import { useStore } from 'react-redux';

import { currentWindow, emit } from '@/host';
import { SET_APP_SETTINGS, UPDATE_SIDEBAR } from '@/lib/store/actions';
import {
  OPEN_FEEDBACK_DIALOG,
  OPEN_SETTINGS_DIALOG,
  SHOW_SEARCH_DRAWER,
  TOGGLE_CHANGELOG_DIALOG,
} from '@/lib/store/commandSlices';
import { useAppSelector } from '@/lib/store/hooks';
import type { RootState } from '@/lib/store/rootReducer';

import { applicationMenus, documentMenus } from './applicationMenu';
import type { MenuCommands } from './applicationMenu';
import { runEditCommand, trackEditableFocus } from './editCommands';
import { exitApplication } from './menuActions';
import { MenuActionHandler } from './MenuActionHandler';
import { TitleBar } from './TitleBar';

function useMenuCommands(): MenuCommands {
  const store = useStore<RootState>();
  return useMemo(
    () => ({
      action: (action, extra) => {
        emit('menu-action', { action, ...extra }).catch(() => undefined);
      },
      edit: (command) => {
        runEditCommand(command).catch(() => undefined);
      },
      openSettings: (section) => store.dispatch(OPEN_SETTINGS_DIALOG({ selectedSetting: section })),
      toggleSidebar: (name) =>
        store.dispatch(
          UPDATE_SIDEBAR({ type: name, isOpen: !store.getState().config.sidebars[name]?.isOpen }),
        ),
      setAlwaysOnTop: (value) => {
        currentWindow.setAlwaysOnTop(value).catch(() => undefined);
        store.dispatch(SET_APP_SETTINGS({ alwaysOnTop: value }));
      },
      searchInNotes: () => {
        store.dispatch(UPDATE_SIDEBAR({ type: 'global', isOpen: true }));
        store.dispatch(SHOW_SEARCH_DRAWER());
      },
      openFeedback: () => store.dispatch(OPEN_FEEDBACK_DIALOG({ entryPoint: 'native_menu' })),
      toggleChangelog: () => store.dispatch(TOGGLE_CHANGELOG_DIALOG()),
      exit: exitApplication,
    }),
    [store],
  );
}

function useEditableTracking() {
  useEffect(() => trackEditableFocus(document), []);
}

/** The main shell's header: the title bar with the application menu, and the top bar's row. */
export function WindowChrome() {
  const commands = useMenuCommands();
  const state = useAppSelector((root) => root);
  const hideMenus = state.config.app.hideWindowsAppMenu;
  const focusMode = state.appCommands.focusMode.active;
  const menus = useMemo(() => applicationMenus(state, commands), [state, commands]);
  useEditableTracking();
  // The top bar itself (search, tabs, panels) is not built yet: its row is
  // kept so the layout already has its final geometry.
  const topBar = focusMode ? null : <div data-testid="top-bar" data-window-drag className="h-9" />;
  return (
    <>
      <MenuActionHandler />
      <TitleBar menus={hideMenus ? null : menus}>{hideMenus ? topBar : null}</TitleBar>
      {hideMenus ? null : <div className="fixed inset-x-0 top-9 z-30">{topBar}</div>}
    </>
  );
}

/** The note and external-document windows' header: File and Edit only. */
export function DocumentTitleBar({ children }: { children?: React.ReactNode }) {
  const commands = useMenuCommands();
  const menus = useMemo(
    () => documentMenus(commands, () => currentWindow.close().catch(() => undefined)),
    [commands],
  );
  useEditableTracking();
  return (
    <>
      <MenuActionHandler />
      <TitleBar menus={menus}>{children}</TitleBar>
    </>
  );
}
