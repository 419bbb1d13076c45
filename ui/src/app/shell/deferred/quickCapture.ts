import { useEffect, useRef } from 'react';

import { invoke, useHostEvent, windowLabel } from '@/host';
import { isRecord } from '@/lib/storage';
import { useAppSelector } from '@/lib/store/hooks';

import { doubleModifierCapture } from './slots';

export const QUICK_CAPTURE_SHORTCUT = 'Ctrl+Alt+Space';

// Registrations run one after another: an unregistration of a workspace
// switch never overtakes the registration before it.
let shortcutCalls: Promise<unknown> = Promise.resolve();
let reportedRefusal = false;

function queue(run: () => Promise<unknown>): void {
  shortcutCalls = shortcutCalls.then(run, run).catch(() => undefined);
}

/**
 * The global quick-capture shortcut, in the main window, while a workspace is
 * current and the tray is shown. A session without global shortcuts (Wayland)
 * refuses the registration: noted once, and the rest goes on.
 */
export function useQuickCaptureShortcut(): void {
  const current = useAppSelector((state) => state.config.lastUsedWorkspace);
  const trayHidden = useAppSelector((state) => state.config.app.hideSystemTray);
  const active = windowLabel() === 'main' && Boolean(current) && !trayHidden;

  useEffect(() => {
    if (!active) return undefined;
    const shortcut = { shortcut: QUICK_CAPTURE_SHORTCUT };
    queue(async () => {
      await invoke('plugin:global-shortcut|unregister', shortcut).catch(() => undefined);
      try {
        await invoke('plugin:global-shortcut|register', shortcut);
      } catch (error) {
        if (!reportedRefusal) {
          reportedRefusal = true;
          console.warn(`[vellaris] the quick-capture shortcut is not available: ${String(error)}`);
        }
      }
    });
    return () => {
      queue(() => invoke('plugin:global-shortcut|unregister', shortcut));
    };
  }, [active, current]);

  useHostEvent(
    'global-shortcut://pressed',
    (payload) => {
      if (payload?.shortcut !== QUICK_CAPTURE_SHORTCUT || payload.state !== 'Pressed') return;
      invoke('toggle_quick_capture_window', { workspaceUuid: current }).catch(() => undefined);
    },
    active,
  );
}

/**
 * Tells the back end whether to watch for the double-Ctrl gesture (main
 * window; tray shown, a workspace with a folder, the workspace's setting on),
 * and hands the gesture to the quick-capture screens' handler.
 */
export function useDoubleModifierSwitch(): void {
  const main = windowLabel() === 'main';
  const enabled = useAppSelector((state) => {
    const uuid = state.config.lastUsedWorkspace;
    const record = state.workspace[uuid];
    const path = record?.path ?? state.config.workspaces[uuid]?.path;
    const quickCapture = isRecord(record?.settings) ? record.settings.quickCapture : undefined;
    return (
      !state.config.app.hideSystemTray &&
      Boolean(path) &&
      isRecord(quickCapture) &&
      quickCapture.doubleModifierCaptureEnabled === true
    );
  });
  // One call per change of the value, and false when the shell goes.
  useEffect(() => {
    if (main) {
      invoke('set_double_modifier_quick_capture_enabled', { enabled }).catch(() => undefined);
    }
  }, [main, enabled]);
  useEffect(() => {
    if (!main) return undefined;
    return () => {
      invoke('set_double_modifier_quick_capture_enabled', { enabled: false }).catch(
        () => undefined,
      );
    };
  }, [main]);

  const capturing = useRef(false);
  useHostEvent(
    'double-modifier-quick-capture',
    () => {
      const run = doubleModifierCapture.run;
      if (!run || capturing.current) return;
      capturing.current = true;
      run()
        .catch(() => undefined)
        .finally(() => {
          capturing.current = false;
        });
    },
    main && enabled,
  );
}
