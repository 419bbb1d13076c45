import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef } from 'react';
import { useStore } from 'react-redux';

import { listen, windowLabel } from '@/host';
import type { RootState } from '@/lib/store/rootReducer';
import { selectHideAi } from '@/lib/store/selectors';

import { parseMenuAction, runMenuAction } from './menuActions';
import type { MenuAction } from './menuActions';
import { useWindowFocused } from './windowState';

/**
 * Hears `menu-action` (every window receives it; only the focused one acts),
 * the tray's `tray-menu-action` (main window only) and the Ctrl+O / Ctrl+J keys.
 */
export function MenuActionHandler() {
  const store = useStore<RootState>();
  const navigate = useNavigate();
  const focused = useWindowFocused();
  const focusedNow = useRef(focused);
  focusedNow.current = focused;

  useEffect(() => {
    const context = {
      getState: store.getState,
      dispatch: store.dispatch,
      navigate: (to: string) => {
        navigate({ to }).catch(() => undefined);
      },
    };
    const run = (menu: MenuAction | null) => {
      if (menu) runMenuAction(context, menu).catch(() => undefined);
    };
    const stops = [
      listen('menu-action', ({ payload }) => {
        if (focusedNow.current) run(parseMenuAction(payload));
      }),
      ...(windowLabel() === 'main'
        ? [listen('tray-menu-action', ({ payload }) => run(parseMenuAction(payload)))]
        : []),
    ];
    const keys = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.metaKey || event.shiftKey || event.altKey || event.repeat) return;
      const key = event.key.toLowerCase();
      if (key === 'o') run({ action: 'ask-vellaris' });
      else if (key === 'j' && selectHideAi(store.getState())) run({ action: 'writing-assistant' });
    };
    document.addEventListener('keydown', keys, true);
    return () => {
      document.removeEventListener('keydown', keys, true);
      stops.forEach((stop) => stop.then((unlisten) => unlisten()).catch(() => undefined));
    };
  }, [store, navigate]);

  return null;
}
