// @vitest-environment jsdom
import { JSDOM } from 'jsdom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { updateGraphFilters } from '@/features/graph';
import { MemoryHost, keyValueStore } from '@/host';
import {
  CREATE_WORKSPACE,
  CREATE_WORKSPACE_SETTINGS,
  DELETE_WORKSPACE,
  DELETE_WORKSPACE_SETTINGS,
  SET_APP_SETTINGS,
  SET_LAST_USED_WORKSPACE,
  SET_ONBOARDED,
  SET_ZOOM_LEVEL,
  UPDATE_SIDEBAR,
  UPDATE_WORKSPACE_SETTINGS,
} from '@/lib/store/actions';
import { SHOW_SEARCH_DRAWER } from '@/lib/store/commandActions';
import type { PersistedState } from '@/lib/store/persisted';
import { STORE_FILE } from '@/lib/store/storeFile';
import type { WorkspaceRecord } from '@/lib/store/types';

import { loadAppStore } from './createAppStore';
import type { LoadedStore } from './createAppStore';
import { APP_SETTINGS_SYNC, STORE_ENTRIES_SYNC, WORKSPACE_INTERFACE_SYNC } from './sync';

const sharedLocal = new JSDOM('', { url: 'http://localhost/' }).window.localStorage;
const opened: LoadedStore[] = [];

async function openWindow(host: MemoryHost, label: string) {
  const transport = host.window(label);
  const session = new JSDOM('', { url: 'http://localhost/' }).window.sessionStorage;
  const loaded = await loadAppStore({
    channel: transport,
    storeFile: await keyValueStore.open(STORE_FILE, transport),
    storage: { session, local: sharedLocal, label },
  });
  opened.push(loaded);
  return { ...loaded, session };
}

const record = (uuid: string): WorkspaceRecord => ({
  uuid,
  name: `Workspace ${uuid}`,
  path: `/notes/${uuid}`,
  settings: {},
  recentlySearched: [],
  files: [],
});

const withWorkspace = (uuid: string) => ({
  config: { workspaces: { [uuid]: { uuid, name: uuid, path: `/notes/${uuid}` } } },
  workspace: { [uuid]: record(uuid) },
});

function createWorkspace(store: LoadedStore['store'], uuid: string) {
  store.dispatch(CREATE_WORKSPACE({ uuid, data: { uuid, name: uuid, path: `/notes/${uuid}` } }));
  store.dispatch(CREATE_WORKSPACE_SETTINGS({ uuid, data: record(uuid) }));
}

const savedState = (host: MemoryHost) => host.savedStore.store as PersistedState | undefined;
const emitted = (host: MemoryHost, name: string) =>
  host.appEvents.filter((event) => event.event === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  sharedLocal.clear();
});

afterEach(async () => {
  await Promise.all(opened.splice(0).map((loaded) => loaded.dispose()));
  vi.useRealTimers();
});

describe('writing the store back', () => {
  it('writes a burst of changes once, 2 s after the last', async () => {
    const host = new MemoryHost();
    const { store } = await openWindow(host, 'main');
    store.dispatch(SET_ZOOM_LEVEL(110));
    await vi.advanceTimersByTimeAsync(1000);
    store.dispatch(SET_ZOOM_LEVEL(120));
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.saveCount).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(host.saveCount).toBe(1);
    expect(savedState(host)?.config.zoomLevel).toBe(120);
  });

  it('writes at the latest 5 s after the first change of a steady stream', async () => {
    const host = new MemoryHost();
    const { store } = await openWindow(host, 'main');
    for (let step = 0; step < 12; step += 1) {
      store.dispatch(SET_ZOOM_LEVEL(100 + step));
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(host.saveCount).toBe(1);
    expect(savedState(host)?.config.zoomLevel).toBeGreaterThanOrEqual(108);
  });

  it('writes nothing for transient, unchanged, undone or sync-caused changes', async () => {
    const host = new MemoryHost({ store: { config: { zoomLevel: 100 } } });
    const { store } = await openWindow(host, 'main');
    store.dispatch(SHOW_SEARCH_DRAWER());
    store.dispatch(SET_ZOOM_LEVEL(100));
    store.dispatch(SET_ZOOM_LEVEL(130));
    store.dispatch(SET_ZOOM_LEVEL(100));
    store.dispatch(
      SET_APP_SETTINGS({ alwaysOnTop: true }, { source: 'elsewhere', skipPersistence: true }),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.saveCount).toBe(0);
  });

  it('retries a failed save and never counts it as saved', async () => {
    const host = new MemoryHost();
    const { store, flush } = await openWindow(host, 'main');
    host.failingSaves = 2;
    store.dispatch(SET_ZOOM_LEVEL(140));
    expect(await flush()).toBe(false);
    expect(host.saveCount).toBe(0);
    await vi.advanceTimersByTimeAsync(2100); // the second attempt fails too
    expect(host.saveCount).toBe(0);
    await vi.advanceTimersByTimeAsync(2100);
    expect(host.saveCount).toBe(1);
    expect(savedState(host)?.config.zoomLevel).toBe(140);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.saveCount).toBe(1);
  });

  it('flush and dispose write what is pending at once', async () => {
    const host = new MemoryHost();
    const a = await openWindow(host, 'main');
    a.store.dispatch(SET_ZOOM_LEVEL(115));
    expect(await a.flush()).toBe(true);
    expect(savedState(host)?.config.zoomLevel).toBe(115);
    a.store.dispatch(SET_ONBOARDED(true));
    await a.dispose();
    expect(savedState(host)?.config.onboarded).toBe(true);
    expect(host.saveCount).toBe(2);
  });

  it("keeps the window's own workspace and sidebars in its session storage", async () => {
    const host = new MemoryHost({ store: { workspace: { w: record('w') } } });
    const first = await openWindow(host, 'ws-w');
    first.store.dispatch(SET_LAST_USED_WORKSPACE({ uuid: 'w' }));
    first.store.dispatch(UPDATE_SIDEBAR({ type: 'global', width: 333, windowWidth: 1200 }));
    expect(JSON.parse(first.session.getItem('vellaris:window-local-config') ?? '{}')).toMatchObject(
      {
        lastUsedWorkspace: 'w',
        sidebars: { global: { width: 333 } },
      },
    );
    expect(JSON.parse(sharedLocal.getItem('vellaris:sidebar-widths') ?? '{}')).toEqual({
      global: 333,
    });
    // A new window of another label starts from the shared width, not the workspace.
    const second = await openWindow(host, 'ws-other');
    expect(second.store.getState().config.lastUsedWorkspace).toBe('');
    expect(second.store.getState().config.sidebars.global.width).toBe(333);
  });
});

describe('windows sharing the store file', () => {
  it("a window's write keeps the settings another window saved", async () => {
    const host = new MemoryHost({ store: withWorkspace('w') });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    a.store.dispatch(SET_ONBOARDED(true));
    a.store.dispatch(SET_ZOOM_LEVEL(125));
    await a.flush();
    b.store.dispatch(updateGraphFilters({ workspaceUuid: 'w', filters: { hideOrphans: true } }));
    await b.flush();
    const saved = savedState(host);
    expect([saved?.config.onboarded, saved?.config.zoomLevel]).toEqual([true, 125]);
    expect((saved?.graph as Record<string, { filters: object }>).w?.filters).toEqual({
      hideOrphans: true,
      minConnections: 0,
    });
    expect(b.store.getState().config.zoomLevel).toBe(125);
  });

  it('two windows writing at the same moment both end up in the file', async () => {
    const host = new MemoryHost({ store: withWorkspace('w') });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    // A has read the file and is about to write it when B changes and writes.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    host.storeGate = (label, name) =>
      label === 'main' && name === 'plugin:store|set' ? held : undefined;
    a.store.dispatch(SET_ONBOARDED(true));
    const aWrites = a.flush();
    await vi.waitFor(() => expect(host.callsOf('plugin:store|set').length).toBe(1));
    b.store.dispatch(updateGraphFilters({ workspaceUuid: 'w', filters: { hideOrphans: true } }));
    await b.flush();
    host.storeGate = undefined;
    release();
    await aWrites;
    const saved = savedState(host);
    expect(saved?.config.onboarded).toBe(true);
    expect((saved?.graph as Record<string, { filters: object }>).w?.filters).toMatchObject({
      hideOrphans: true,
    });
  });

  it('never writes back a value it did not change, even one it never heard of', async () => {
    const host = new MemoryHost({ store: withWorkspace('w') });
    const b = await openWindow(host, 'ws-b');
    // Another process writes the file without telling this window.
    const other = await keyValueStore.open(STORE_FILE, host.window('elsewhere'));
    await other.set('store', {
      ...withWorkspace('w'),
      config: { ...withWorkspace('w').config, zoomLevel: 90 },
    });
    await other.save();
    b.store.dispatch(SET_ONBOARDED(true));
    await b.flush();
    expect(savedState(host)?.config).toMatchObject({ zoomLevel: 90, onboarded: true });
  });

  it('two windows changing different groups of one workspace both keep both', async () => {
    const host = new MemoryHost({ store: withWorkspace('w') });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-w');
    a.store.dispatch(UPDATE_WORKSPACE_SETTINGS({ uuid: 'w', settings: { files: { sort: 'a' } } }));
    b.store.dispatch(
      UPDATE_WORKSPACE_SETTINGS({ uuid: 'w', settings: { sidebar: { pinned: true } } }),
    );
    await vi.advanceTimersByTimeAsync(6000);
    const expected = { files: { sort: 'a' }, sidebar: { pinned: true } };
    expect(a.store.getState().workspace.w?.settings).toEqual(expected);
    expect(b.store.getState().workspace.w?.settings).toEqual(expected);
    expect(savedState(host)?.workspace.w?.settings).toEqual(expected);
  });

  it('a workspace created in one window survives a write by another', async () => {
    const host = new MemoryHost();
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    createWorkspace(a.store, 'new');
    await vi.advanceTimersByTimeAsync(0);
    expect(b.store.getState().workspace.new?.name).toBe('Workspace new');
    expect(b.store.getState().workspace.new?.files).toEqual([]);
    expect(b.store.getState().config.workspaces.new?.order).toBe(0);
    b.store.dispatch(SET_ZOOM_LEVEL(130));
    await vi.advanceTimersByTimeAsync(6000);
    expect(Object.keys(savedState(host)?.workspace ?? {})).toEqual(['new']);
    expect(savedState(host)?.config.zoomLevel).toBe(130);
  });

  it('a workspace deleted in one window stays deleted after a write by another', async () => {
    const host = new MemoryHost({
      store: { ...withWorkspace('old'), git: { old: { setupComplete: true } } },
    });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    a.store.dispatch(DELETE_WORKSPACE({ uuid: 'old' }));
    a.store.dispatch(DELETE_WORKSPACE_SETTINGS({ uuid: 'old' }));
    await vi.advanceTimersByTimeAsync(3000);
    b.store.dispatch(SET_ZOOM_LEVEL(90));
    await vi.advanceTimersByTimeAsync(6000);
    expect(savedState(host)?.workspace).toEqual({});
    expect(savedState(host)?.config.workspaces).toEqual({});
    expect(savedState(host)?.git).toEqual({ old: { setupComplete: true } });
    expect(b.store.getState().workspace.old).toBeUndefined();
  });

  it('receiving windows apply a change once, without echo and without writing again', async () => {
    const host = new MemoryHost({ store: withWorkspace('w') });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    const c = await openWindow(host, 'ws-c');
    a.store.dispatch(
      UPDATE_WORKSPACE_SETTINGS({ uuid: 'w', settings: { interface: { font: 'inter' } } }),
    );
    a.store.dispatch(SET_APP_SETTINGS({ alwaysOnTop: true }));
    await vi.advanceTimersByTimeAsync(6000);
    for (const other of [b, c]) {
      expect(other.store.getState().workspace.w?.settings.interface).toEqual({ font: 'inter' });
      expect(other.store.getState().config.app.alwaysOnTop).toBe(true);
    }
    expect(host.saveCount).toBe(1);
    expect(emitted(host, WORKSPACE_INTERFACE_SYNC)).toBe(1);
    expect(emitted(host, APP_SETTINGS_SYNC)).toBe(1);
    expect(emitted(host, STORE_ENTRIES_SYNC)).toBe(2);
    // Toggling back in another window travels once more, and only once.
    b.store.dispatch(SET_APP_SETTINGS({ alwaysOnTop: false }));
    await vi.advanceTimersByTimeAsync(6000);
    expect(emitted(host, APP_SETTINGS_SYNC)).toBe(2);
    expect(a.store.getState().config.app.alwaysOnTop).toBe(false);
    expect(savedState(host)?.config.app).toMatchObject({ alwaysOnTop: false });
  });

  it('ignores malformed and unknown entries', async () => {
    const host = new MemoryHost();
    const b = await openWindow(host, 'ws-b');
    const sender = host.window('main');
    await sender.emit(STORE_ENTRIES_SYNC, { sender: 'x', changes: 'nope' });
    await sender.emit(STORE_ENTRIES_SYNC, {
      sender: 'x',
      changes: [
        { path: ['elsewhere', 'a'], value: {} },
        { path: ['workspace', ''], value: {} },
        { path: [], value: 1 },
        { path: ['workspace', 'no-uuid'], value: { name: 'x' } },
        { path: ['graph', 'gone'], removed: true },
        { path: ['config', 'zoomLevel'], value: 'big' },
      ],
    });
    await sender.emit(WORKSPACE_INTERFACE_SYNC, { workspaceUuid: 'unknown', interface: {} });
    await sender.emit(APP_SETTINGS_SYNC, { alwaysOnTop: 'yes', sender: 'x' });
    await vi.advanceTimersByTimeAsync(6000);
    const state = b.store.getState();
    expect([state.workspace, state.git, state.graph]).toEqual([{}, {}, {}]);
    expect(state.config.zoomLevel).toBe(100);
    expect(state.config.app.alwaysOnTop).toBe(false);
    expect(host.saveCount).toBe(0);
  });
});
