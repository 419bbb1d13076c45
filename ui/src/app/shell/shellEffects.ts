import { useEffect, useRef } from 'react';

import { currentWindow, invoke, windowLabel } from '@/host';
import { SET_APP_SETTINGS } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

const TITLE_DELAY_MS = 1000;

export function windowTitleFor(workspaceName: string | undefined): string {
  return workspaceName ? `${workspaceName} - Vellaris` : 'Vellaris';
}

/** The window's title follows the current workspace, once it has been still for a second. */
export function useWindowTitle(): void {
  const name = useAppSelector((state) => selectCurrentWorkspace(state)?.name);
  const title = windowTitleFor(name);
  useEffect(() => {
    const timer = setTimeout(() => {
      invoke('set_window_title_safe', { title }).catch(() => undefined);
    }, TITLE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [title]);
}

/** Main window only: the tray and always-on-top follow the app settings. */
export function useAppWindowSettings(): void {
  const dispatch = useAppDispatch();
  const isMain = windowLabel() === 'main';
  const hideSystemTray = useAppSelector((state) => state.config.app.hideSystemTray);
  const alwaysOnTop = useAppSelector((state) => state.config.app.alwaysOnTop);
  const mounted = useRef(false);
  const alwaysOnTopNow = useRef(alwaysOnTop);
  alwaysOnTopNow.current = alwaysOnTop;

  useEffect(() => {
    if (!isMain) return;
    invoke('set_system_tray_hidden', { hidden: hideSystemTray }).catch(() => undefined);
  }, [isMain, hideSystemTray]);

  useEffect(() => {
    if (!isMain) return;
    // The window's real state wins at start: the setting may be stale.
    currentWindow
      .isAlwaysOnTop()
      .then((actual) => {
        if (typeof actual === 'boolean' && actual !== alwaysOnTopNow.current) {
          dispatch(SET_APP_SETTINGS({ alwaysOnTop: actual }));
        }
      })
      .catch(() => undefined);
  }, [isMain, dispatch]);

  useEffect(() => {
    if (!isMain) return;
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    currentWindow.setAlwaysOnTop(alwaysOnTop).catch(() => undefined);
  }, [isMain, alwaysOnTop]);
}

/** The document's root font size: the zoom level times the interface font size. */
export function useInterfaceFontSize(): void {
  const zoom = useAppSelector((state) => state.config.zoomLevel);
  const fontSize = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'interface', 'fontSize', 16),
  );
  useEffect(() => {
    const size = (zoom / 100) * (typeof fontSize === 'number' ? fontSize : 16);
    document.documentElement.style.fontSize = `${size}px`;
  }, [zoom, fontSize]);
}
