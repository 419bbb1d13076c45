// @vitest-environment jsdom
import { JSDOM } from 'jsdom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MemoryHost, keyValueStore } from '@/host';
import {
  CREATE_WORKSPACE,
  CREATE_WORKSPACE_SETTINGS,
  DELETE_WORKSPACE,
  DELETE_WORKSPACE_SETTINGS,
  SET_APP_SETTINGS,
  SET_LAST_USED_WORKSPACE,
  SET_ZOOM_LEVEL,
  UPDATE_SIDEBAR,
  UPDATE_WORKSPACE_SETTINGS,
} from '@/lib/store/actions';
import { SHOW_SEARCH_DRAWER } from '@/lib/store/commandSlices';
import { STORE_FILE } from '@/lib/store/persisted';
import type { PersistedState } from '@/lib/store/persisted';
import type { WorkspaceRecord } from '@/lib/store/types';

import { loadAppStore } from './createAppStore';
import type { LoadedStore } from './createAppStore';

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

function createWorkspace(store: LoadedStore['store'], uuid: string) {
  store.dispatch(CREATE_WORKSPACE({ uuid, data: { uuid, name: uuid, path: `/notes/${uuid}` } }));
  store.dispatch(CREATE_WORKSPACE_SETTINGS({ uuid, data: record(uuid) }));
}

const savedState = (host: MemoryHost) => host.savedStore.store as PersistedState | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  sharedLocal.clear();
});

afterEach(() => {
  opened.splice(0).forEach((loaded) => loaded.dispose());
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

  it('writes nothing for transient, unchanged or sync-caused changes', async () => {
    const host = new MemoryHost({ store: { config: { zoomLevel: 100 } } });
    const { store } = await openWindow(host, 'main');
    store.dispatch(SHOW_SEARCH_DRAWER());
    store.dispatch(SET_ZOOM_LEVEL(100));
    store.dispatch(
      SET_APP_SETTINGS({ alwaysOnTop: true }, { source: 'elsewhere', skipPersistence: true }),
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect(host.saveCount).toBe(0);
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

describe('keeping windows in step', () => {
  it('a workspace created in one window survives a write by another', async () => {
    const host = new MemoryHost();
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    createWorkspace(a.store, 'new');
    await vi.advanceTimersByTimeAsync(0);
    expect(b.store.getState().workspace.new?.name).toBe('Workspace new');
    expect(b.store.getState().config.workspaces.new?.order).toBe(0);
    b.store.dispatch(SET_ZOOM_LEVEL(130));
    await vi.advanceTimersByTimeAsync(3000);
    expect(Object.keys(savedState(host)?.workspace ?? {})).toEqual(['new']);
    expect(savedState(host)?.config.zoomLevel).toBe(130);
  });

  it('a workspace deleted in one window stays deleted after a write by another', async () => {
    const host = new MemoryHost({
      store: {
        config: { workspaces: { old: { uuid: 'old', name: 'old', path: '/old' } } },
        workspace: { old: record('old') },
        git: { old: { setupComplete: true } },
      },
    });
    const a = await openWindow(host, 'main');
    const b = await openWindow(host, 'ws-b');
    a.store.dispatch(DELETE_WORKSPACE({ uuid: 'old' }));
    a.store.dispatch(DELETE_WORKSPACE_SETTINGS({ uuid: 'old' }));
    await vi.advanceTimersByTimeAsync(3000);
    b.store.dispatch(SET_ZOOM_LEVEL(90));
    await vi.advanceTimersByTimeAsync(3000);
    expect(savedState(host)?.workspace).toEqual({});
    expect(savedState(host)?.config.workspaces).toEqual({});
    expect(savedState(host)?.git).toEqual({ old: { setupComplete: true } });
    expect(b.store.getState().workspace.old).toBeUndefined();
  });

  it('receiving windows apply a change without writing the file again', async () => {
    const host = new MemoryHost();
    const a = await openWindow(host, 'main');
    createWorkspace(a.store, 'w');
    await vi.advanceTimersByTimeAsync(3000);
    const b = await openWindow(host, 'ws-b');
    const savesBefore = host.saveCount;
    a.store.dispatch(
      UPDATE_WORKSPACE_SETTINGS({ uuid: 'w', settings: { interface: { font: 'inter' } } }),
    );
    a.store.dispatch(SET_APP_SETTINGS({ alwaysOnTop: true }));
    await vi.advanceTimersByTimeAsync(3000);
    expect(b.store.getState().workspace.w?.settings.interface).toEqual({ font: 'inter' });
    expect(b.store.getState().config.app.alwaysOnTop).toBe(true);
    expect(host.saveCount).toBe(savesBefore + 1);
    const emitted = host.appEvents.map((event) => event.event);
    expect(emitted.filter((name) => name === 'vellaris-workspace-interface-sync')).toHaveLength(1);
    expect(emitted.filter((name) => name === 'vellaris-app-settings-sync')).toHaveLength(1);
  });

  it('ignores malformed and unknown entries', async () => {
    const host = new MemoryHost();
    const b = await openWindow(host, 'ws-b');
    const sender = host.window('main');
    await sender.emit('vellaris-workspace-entries-sync', { sender: 'x', changes: 'nope' });
    await sender.emit('vellaris-workspace-entries-sync', {
      sender: 'x',
      changes: [
        { map: 'elsewhere', uuid: 'a', value: {} },
        { map: 'workspace', uuid: '', value: {} },
        { map: 'git', uuid: 'g', value: [1] },
        { map: 'graph', uuid: 'gone', value: null },
      ],
    });
    await sender.emit('vellaris-workspace-interface-sync', {
      workspaceUuid: 'unknown',
      interface: {},
    });
    await vi.advanceTimersByTimeAsync(3000);
    const state = b.store.getState();
    expect([state.workspace, state.git, state.graph]).toEqual([{}, {}, {}]);
    expect(host.saveCount).toBe(0);
  });
});
