// @vitest-environment jsdom
import { JSDOM } from 'jsdom';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { MemoryHost, keyValueStore } from '@/host';
import { SET_ZOOM_LEVEL } from '@/lib/store/actions';
import { registerCloseGuard, registerFlush } from '@/lib/lifecycle';
import { STORE_FILE } from '@/lib/store/storeFile';

import { CLOSE_REFUSED, CLOSE_REQUESTED, handleCloseRequests } from './closeRequests';
import { loadAppStore } from './createAppStore';

const cleanups: (() => unknown)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

async function windowWithStore(host: MemoryHost, label: string) {
  const transport = host.window(label);
  const dom = new JSDOM('', { url: 'http://localhost/' });
  const loaded = await loadAppStore({
    channel: transport,
    storeFile: await keyValueStore.open(STORE_FILE, transport),
    storage: { session: dom.window.sessionStorage, local: dom.window.localStorage, label },
  });
  cleanups.push(() => loaded.dispose());
  cleanups.push(registerFlush(loaded.flush));
  const channel = {
    listen: transport.listen,
    answer: (args: object) => transport.invoke('plugin:window|answer_close_request', { ...args }),
  };
  cleanups.push(await handleCloseRequests(channel, dom.window as unknown as Window));
  return { ...loaded, win: dom.window };
}

/** The host's side: ask the window to close and wait for its answer. */
async function requestClose(host: MemoryHost, label: string, requestId: number) {
  await host.window('host').emitTo(label, CLOSE_REQUESTED, { requestId });
  await vi.waitFor(() => {
    if (host.callsOf('plugin:window|answer_close_request').length === 0)
      throw new Error('no answer');
  });
  return host.callsOf('plugin:window|answer_close_request').at(-1);
}

describe('closing a window', () => {
  it('saves pending changes first, then allows the close', async () => {
    const host = new MemoryHost();
    const { store } = await windowWithStore(host, 'main');
    const flushed = vi.fn();
    cleanups.push(registerFlush(flushed));
    store.dispatch(SET_ZOOM_LEVEL(150));
    const answer = await requestClose(host, 'main', 7);
    expect([answer?.label, answer?.args]).toEqual(['main', { requestId: 7, allow: true }]);
    expect((host.savedStore.store as { config: { zoomLevel: number } }).config.zoomLevel).toBe(150);
    expect(flushed).toHaveBeenCalledOnce();
  });

  it('keeps the window open when a page refuses, and says why', async () => {
    const host = new MemoryHost();
    const { win } = await windowWithStore(host, 'external-1');
    const refusals: string[] = [];
    win.addEventListener(CLOSE_REFUSED, (event) => refusals.push((event as CustomEvent).detail));
    cleanups.push(registerCloseGuard(() => 'Resolve the external edit conflict before closing'));
    const answer = await requestClose(host, 'external-1', 3);
    expect(answer?.args).toEqual({ requestId: 3, allow: false });
    expect(refusals).toEqual(['Resolve the external edit conflict before closing']);
  });

  it('flushes on pagehide, for a close that did not ask', async () => {
    const host = new MemoryHost();
    const { store, win } = await windowWithStore(host, 'main');
    store.dispatch(SET_ZOOM_LEVEL(80));
    win.dispatchEvent(new win.Event('pagehide'));
    await vi.waitFor(() => expect(host.saveCount).toBe(1));
    expect(host.callsOf('plugin:window|answer_close_request')).toEqual([]);
  });
});
