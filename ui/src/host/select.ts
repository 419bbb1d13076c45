import { createDesktopTransport, desktopBridgeOf } from './desktop';
import type { HostTransport } from './transport';
import { createWebSocketTransport } from './websocket';

/** Where the test host's window label is kept across reloads of the tab. */
const TEST_HOST_WINDOW_KEY = 'vellaris:test-host-window';

/**
 * The transport this page runs on: the desktop bridge when the host injected
 * it; else the loopback test host when the first load's URL carried its token
 * (the label then lives in session storage, so reloads keep it); else none.
 * The in-memory host is installed by unit tests themselves.
 */
export function detectTransport(win: Window): HostTransport | null {
  const bridge = desktopBridgeOf(win);
  if (bridge) return createDesktopTransport(bridge);
  const url = new URL(win.location.href);
  if (url.searchParams.has('token')) {
    const label = url.searchParams.get('label') || 'main';
    win.sessionStorage.setItem(TEST_HOST_WINDOW_KEY, label);
    // The token also lives in the cookie the server set; keep it off the routes.
    url.searchParams.delete('token');
    url.searchParams.delete('label');
    win.history.replaceState(win.history.state, '', url.pathname + url.search + url.hash);
  }
  const label = win.sessionStorage.getItem(TEST_HOST_WINDOW_KEY);
  if (label) return createWebSocketTransport(label, win.location.origin);
  return null;
}
