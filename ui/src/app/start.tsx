import { liveQuery } from 'dexie';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { currentWindow, emitToApp, invoke } from '@/host';
import type { HostTransport, keyValueStore } from '@/host';
import {
  createQueryClient,
  listenToChatHistoryChanges,
  renameFolder,
  resetWorkspaceData,
  workspaceDatabase,
} from '@/lib/db';
import { registerFlush } from '@/lib/lifecycle';
import { layoutService } from '@/lib/panes';
import { LAST_USED_WORKSPACE_KEY, readJson } from '@/lib/storage';

import { Root } from './Root';
import { wireServices } from './shell/serviceWiring';
import { boot } from './startup/boot';
import { applyStartupColours } from './startup/startupColours';
import {
  STARTUP_READY_CLASS,
  STARTUP_READY_EVENT,
  scheduleAfterFirstPaint,
  startupPaint,
} from './startup/startupPaint';
import { handleCloseRequests } from './store/closeRequests';
import { loadAppStore } from './store/createAppStore';
import type { LoadedStore, StoreTiming } from './store/createAppStore';

const SHOW_FALLBACK_MS = 2000;
const MAIN_WINDOW_READY = 'vellaris:main-window-ready';
/** Browser tests may shorten the store's write delays (honoured under the test host only). */
const TEST_TIMING_KEY = 'vellaris:test-store-timing';

/** What the first module started before this one loaded. */
export interface EarlyStart {
  transport: HostTransport;
  storeFile: Promise<keyValueStore.OpenStore | null>;
  stored: Promise<unknown>;
}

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

function testTiming(win: Window, transport: HostTransport): Partial<StoreTiming> | undefined {
  if (transport.kind !== 'websocket') return undefined;
  const value = readJson(win.sessionStorage, TEST_TIMING_KEY);
  return typeof value === 'object' && value !== null ? (value as Partial<StoreTiming>) : undefined;
}

async function loadStore(win: Window, early: EarlyStart): Promise<LoadedStore> {
  const { transport } = early;
  return loadAppStore({
    channel: transport,
    storeFile: await early.storeFile,
    stored: early.stored,
    storage: { session: win.sessionStorage, local: win.localStorage, label: transport.label },
    timing: testTiming(win, transport),
  });
}

/**
 * Shows the window on the first frame (or after 2 s); the main window then
 * announces itself, and `afterShown` runs once the frame is on screen.
 */
function showWhenRevealed(win: Window, label: string, afterShown: () => void): void {
  let done = false;
  const proceed = () => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    if (label === 'quick-capture') return; // the back end shows it on demand
    currentWindow
      .show()
      .then(() => (label === 'main' ? emitToApp(MAIN_WINDOW_READY) : undefined))
      .catch(() => undefined)
      .finally(() => scheduleAfterFirstPaint(afterShown));
  };
  const fallback = setTimeout(() => {
    startupPaint.fallbackReveal();
    proceed();
  }, SHOW_FALLBACK_MS);
  if (win.document.documentElement.classList.contains(STARTUP_READY_CLASS)) proceed();
  else win.addEventListener(STARTUP_READY_EVENT, proceed, { once: true });
}

export function start(win: Window, early: EarlyStart | null): void {
  guardNavigationKeys(win.document);
  const container = win.document.getElementById('root');
  if (!container) return;
  const reactRoot = createRoot(container);
  if (!early) {
    startupPaint.fallbackReveal();
    reactRoot.render(<p className="p-8">No host is connected to this page.</p>);
    return;
  }
  const { transport } = early;
  const label = transport.label;
  const storedLastUsed = readJson(win.localStorage, LAST_USED_WORKSPACE_KEY);
  let restore: (() => void) | null = null;
  const queryClient = createQueryClient();
  listenToChatHistoryChanges();
  const booted = loadStore(win, early).then(async (loaded) => {
    registerFlush(loaded.flush);
    wireServices(loaded.store);
    handleCloseRequests(
      {
        listen: transport.listen,
        answer: (args) => invoke('plugin:window|answer_close_request', args),
      },
      win,
    ).catch(() => undefined);
    const decision = await boot({
      win,
      label,
      getState: loaded.store.getState,
      dispatch: loaded.store.dispatch,
      storedLastUsed,
      queryClient,
    });
    if (decision.mainStart && label === 'main') {
      // The other saved windows open once this one is on screen: they would
      // only compete with its first frame.
      const workspaceUuids = Object.keys(loaded.store.getState().workspace);
      restore = () => {
        invoke('restore_workspace_window_session', {
          workspaceUuids,
          primaryWorkspaceUuid: decision.startupWorkspace,
        }).catch(() => undefined);
      };
    }
    // Browser tests against the loopback test host drive the store directly;
    // no other host ever sees it. The handles load all at once: one after
    // another, they held every test window's first render back by several
    // round trips.
    if (transport.kind === 'websocket') {
      const [files, content, tree, frontmatter, { testPickers }, { windowCommands }] =
        await Promise.all([
          import('@/lib/files'),
          import('@/lib/content'),
          import('@/lib/tree'),
          import('@/lib/frontmatter'),
          import('./shell/testPickers'),
          import('./chrome/commandRegistry'),
        ]);
      (win as Window & { vellarisTest?: unknown }).vellarisTest = {
        store: loaded.store,
        flush: loaded.flush,
        db: { workspaceDatabase, liveQuery, queryClient, renameFolder, resetWorkspaceData },
        files,
        tree,
        frontmatter,
        content,
        panes: layoutService,
        pickers: testPickers(loaded.store, queryClient),
        commands: windowCommands,
      };
    }
    return loaded;
  });
  applyStartupColours(win);
  reactRoot.render(
    <StrictMode>
      <Root booted={booted} queryClient={queryClient} />
    </StrictMode>,
  );
  showWhenRevealed(win, label, () => {
    booted.then(() => restore?.()).catch(() => undefined);
  });
}
