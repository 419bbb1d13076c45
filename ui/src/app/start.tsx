import { QueryClient } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import {
  currentWindow,
  detectTransport,
  emit,
  emitToApp,
  installHost,
  invoke,
  keyValueStore,
  listen,
  windowLabel,
} from '@/host';
import { STORE_FILE } from '@/lib/store/persisted';
import { LAST_USED_WORKSPACE_KEY, readJson } from '@/lib/storage';

import { Root } from './Root';
import { boot } from './startup/boot';
import { applyStartupColours } from './startup/startupColours';
import { STARTUP_READY_CLASS, STARTUP_READY_EVENT, startupPaint } from './startup/startupPaint';
import { loadAppStore } from './store/createAppStore';
import type { LoadedStore } from './store/createAppStore';

const SHOW_FALLBACK_MS = 2000;
const MAIN_WINDOW_READY = 'vellaris:main-window-ready';

/** Backspace and Delete outside editable targets must never navigate the web view back. */
function guardNavigationKeys(doc: Document): void {
  doc.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Backspace' && event.key !== 'Delete') return;
      const target = event.target as HTMLElement | null;
      const editable =
        target instanceof HTMLInputElement ||
        target instanceof HTMLTextAreaElement ||
        target?.isContentEditable === true;
      if (!editable) event.preventDefault();
    },
    true,
  );
}

async function loadStore(win: Window): Promise<LoadedStore> {
  const storeFile = await keyValueStore.open(STORE_FILE).catch(() => null);
  return loadAppStore({
    channel: { emit, listen },
    storeFile,
    storage: { session: win.sessionStorage, local: win.localStorage, label: windowLabel() },
  });
}

/** Shows the window on the first frame (or after 2 s); the main window then announces itself. */
function showWhenRevealed(win: Window, label: string): void {
  let done = false;
  const proceed = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    if (label === 'quick-capture') return; // the back end shows it on demand
    currentWindow
      .show()
      .then(() => (label === 'main' ? emitToApp(MAIN_WINDOW_READY) : undefined))
      .catch(() => undefined);
  };
  const fallback = setTimeout(() => {
    startupPaint.fallbackReveal();
    proceed();
  }, SHOW_FALLBACK_MS);
  if (win.document.documentElement.classList.contains(STARTUP_READY_CLASS)) proceed();
  else win.addEventListener(STARTUP_READY_EVENT, proceed, { once: true });
}

export function start(win: Window): void {
  guardNavigationKeys(win.document);
  const transport = detectTransport(win);
  const container = win.document.getElementById('root');
  if (!container) return;
  const reactRoot = createRoot(container);
  if (!transport) {
    startupPaint.fallbackReveal();
    reactRoot.render(<p className="p-8">No host is connected to this page.</p>);
    return;
  }
  installHost(transport);
  const label = transport.label;
  const storedLastUsed = readJson(win.localStorage, LAST_USED_WORKSPACE_KEY);
  const booted = loadStore(win).then(async (loaded) => {
    await boot({
      win,
      label,
      getState: loaded.store.getState,
      dispatch: loaded.store.dispatch,
      storedLastUsed,
      restoreSession: (workspaceUuids, primaryWorkspaceUuid) =>
        invoke('restore_workspace_window_session', { workspaceUuids, primaryWorkspaceUuid }),
    });
    // Browser tests against the loopback test host drive the store directly;
    // no other host ever sees it.
    if (transport.kind === 'websocket') {
      (win as Window & { vellarisTestStore?: unknown }).vellarisTestStore = loaded.store;
    }
    return loaded;
  });
  applyStartupColours(win);
  const queryClient = new QueryClient();
  reactRoot.render(
    <StrictMode>
      <Root booted={booted} queryClient={queryClient} />
    </StrictMode>,
  );
  showWhenRevealed(win, label);
}
