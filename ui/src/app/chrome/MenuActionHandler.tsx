import { useNavigate } from '@tanstack/react-router';
import { useMemo } from 'react';

import { useHostEvent, windowLabel } from '@/host';

import { useAppStateStore } from '../store/hooks';
import { parseMenuAction, runMenuAction } from './menuActions';
import type { MenuActionContext } from './menuActions';
import { useWindowFocusRef } from './windowState';

/** What the menu actions need of this window: the store and the router. */
export function useMenuActionContext(): MenuActionContext {
  const store = useAppStateStore();
  const navigate = useNavigate();
  return useMemo(
    () => ({
      getState: store.getState,
      dispatch: store.dispatch,
      navigate: (to: string) => {
        navigate({ to }).catch(() => undefined);
      },
      reload: () => window.location.reload(),
    }),
    [store, navigate],
  );
}

/**
 * Hears `menu-action` (every window receives it; only the focused one acts)
 * and the tray's `tray-menu-action` (main window only, without that check).
 */
export function MenuActionHandler() {
  const context = useMenuActionContext();
  const focusedNow = useWindowFocusRef();
  const run = (payload: unknown) => {
    const menu = parseMenuAction(payload);
    if (menu) runMenuAction(context, menu).catch(() => undefined);
  };
  useHostEvent('menu-action', (payload) => {
    if (focusedNow.current) run(payload);
  });
  useHostEvent('tray-menu-action', run, windowLabel() === 'main');
  return null;
}
