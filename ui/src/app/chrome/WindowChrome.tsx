import { useEffect, useMemo, useRef } from 'react';
import type { ReactNode } from 'react';

import { TitleBar } from '@/components';
import { currentWindow, emit } from '@/host';
import { SET_APP_SETTINGS, UPDATE_SIDEBAR } from '@/lib/store/actions';
import {
  SHOW_SEARCH_DRAWER,
  OPEN_SETTINGS_DIALOG,
  PREFILL_WORKSPACE_SEARCH,
} from '@/lib/store/commandActions';

import { setTopBarTabArea } from '../panes/topBarTabArea';
import { useAfterFirstPaint } from '../startup/startupPaint';
import { useAppStateSelector, useAppStateStore } from '../store/hooks';
import {
  applicationMenus,
  documentMenus,
  menuCommandList,
  sameMenuState,
  selectMenuState,
} from './applicationMenu';
import type { MenuCommands, MenuState } from './applicationMenu';
import { windowCommands } from './commandRegistry';
import { runEditCommand, trackEditableFocus } from './editCommands';
import { MenuActionHandler, useMenuActionContext } from './MenuActionHandler';
import { activeEditorSelection, exitApplication, runMenuAction } from './menuActions';

function useMenuCommands(): MenuCommands {
  const store = useAppStateStore();
  const context = useMenuActionContext();
  return useMemo(
    () => ({
      action: (action, extra) => {
        emit('menu-action', { action, ...extra }).catch(() => undefined);
      },
      runHere: (action) => {
        runMenuAction(context, { action }).catch(() => undefined);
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
        // The key reaches the window before a focused note: its selection is searched for.
        const text = activeEditorSelection(store.getState());
        if (text) store.dispatch(PREFILL_WORKSPACE_SEARCH({ searchTerm: text, filters: null }));
        store.dispatch(UPDATE_SIDEBAR({ type: 'global', isOpen: true }));
        store.dispatch(SHOW_SEARCH_DRAWER());
      },
      exit: exitApplication,
    }),
    [store, context],
  );
}

/** Registers the window's commands and binds their keys while mounted. */
function useWindowCommands(run: MenuCommands, menuState: MenuState) {
  const current = useRef(menuState);
  current.current = menuState;
  useEffect(() => {
    const unregister = windowCommands.register(menuCommandList(run, () => current.current));
    const unbind = windowCommands.install(document);
    const untrack = trackEditableFocus(document);
    return () => {
      unbind();
      unregister();
      untrack();
    };
  }, [run]);
}

const lookup = (id: string) => windowCommands.get(id);

const NO_MENU_STATE: MenuState = {
  current: '',
  others: [],
  trayHidden: false,
  alwaysOnTop: false,
  focusMode: false,
  globalOpen: false,
  metaOpen: false,
  gitManaged: false,
  hideAi: false,
};

/** The main shell's header: the title bar with the application menu, and the top bar's row. */
export function WindowChrome() {
  const run = useMenuCommands();
  const menuState = useAppStateSelector(selectMenuState, sameMenuState);
  const hideMenus = useAppStateSelector((state) => state.config.app.hideWindowsAppMenu);
  useWindowCommands(run, menuState);
  const painted = useAfterFirstPaint();
  const menus = useMemo(() => {
    // The registry is filled by the effect above; build from the same list before it runs.
    const list = new Map(menuCommandList(run, () => menuState).map((c) => [c.id, c]));
    return applicationMenus(menuState, (id) => list.get(id) ?? lookup(id), run);
  }, [menuState, run]);
  // The top bar's search and panels are not built yet: its row holds the tab
  // area, where the strips of the panes along the top edge are placed. Its
  // empty space moves the window; the strips are controls over it.
  const topBar = menuState.focusMode ? null : (
    <div data-testid="top-bar" className="flex h-9">
      <div ref={setTopBarTabArea} data-testid="top-bar-tabs" className="relative h-full flex-1">
        <div data-window-drag className="absolute inset-0" />
      </div>
    </div>
  );
  return (
    <>
      <MenuActionHandler />
      <TitleBar menus={hideMenus ? null : menus} menusWanted={painted}>
        {hideMenus ? topBar : null}
      </TitleBar>
      {hideMenus ? null : <div className="fixed inset-x-0 top-9 z-30">{topBar}</div>}
    </>
  );
}

/** The note and external-document windows' header: File and Edit only. */
export function DocumentTitleBar({ children }: { children?: ReactNode }) {
  const run = useMenuCommands();
  const painted = useAfterFirstPaint();
  // Only the edit commands here: the application's keys belong to its main shell.
  useEffect(() => trackEditableFocus(document), []);
  const menus = useMemo(() => {
    const list = new Map(menuCommandList(run, () => NO_MENU_STATE).map((c) => [c.id, c]));
    return documentMenus(
      (id) => list.get(id),
      () => currentWindow.close().catch(() => undefined),
    );
  }, [run]);
  return (
    <>
      <MenuActionHandler />
      <TitleBar menus={menus} menusWanted={painted}>
        {children}
      </TitleBar>
    </>
  );
}
