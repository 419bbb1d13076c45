import { describe, expect, it } from 'vitest';

import {
  CREATE_WORKSPACE,
  SET_ASK_VELLARIS_ONBOARDED,
  SET_LAST_USED_WORKSPACE,
  UPDATE_SIDEBAR,
} from './actions';
import { configReducer, defaultConfig } from './configSlice';
import type { ConfigState, SidebarName } from './types';

function withOpen(open: SidebarName[]): ConfigState {
  const config = defaultConfig();
  for (const sidebar of Object.values(config.sidebars)) sidebar.isOpen = false;
  for (const name of open) config.sidebars[name].isOpen = true;
  return config;
}

const openSidebars = (config: ConfigState) =>
  Object.entries(config.sidebars)
    .filter(([, sidebar]) => sidebar.isOpen)
    .map(([name]) => name)
    .sort();

describe('UPDATE_SIDEBAR', () => {
  it.each([
    { open: ['global'], type: 'meta', width: 800, after: ['meta'] },
    { open: ['global', 'tags'], type: 'meta', width: 1200, after: ['global', 'meta'] },
    { open: ['meta', 'askAssistant'], type: 'global', width: 800, after: ['global'] },
    { open: ['meta'], type: 'global', width: 1200, after: ['global', 'meta'] },
    { open: ['global', 'meta'], type: 'meta', width: 800, after: ['global', 'meta'], isOpen: null },
    { open: ['global', 'meta'], type: 'global', width: 800, after: ['meta'], isOpen: false },
  ] as const)(
    'opening $type at $width px with $open open leaves $after',
    ({ open, type, width, after, ...rest }) => {
      const isOpen = 'isOpen' in rest ? rest.isOpen : true;
      const state = configReducer(
        withOpen([...open]),
        UPDATE_SIDEBAR({ type, windowWidth: width, ...(isOpen === null ? {} : { isOpen }) }),
      );
      expect(openSidebars(state)).toEqual([...after].sort());
    },
  );

  it('stores a width, creates missing entries and numbers unordered workspaces', () => {
    const start = defaultConfig();
    start.workspaces = {
      a: { uuid: 'a', name: 'A', path: '/a' },
      b: { uuid: 'b', name: 'B', path: '/b', order: 7 },
      c: { uuid: 'c', name: 'C', path: '/c' },
    };
    start.metaSidebarTab = 'backlinks';
    delete (start.sidebars as Partial<ConfigState['sidebars']>).tags;
    const state = configReducer(
      start,
      UPDATE_SIDEBAR({ type: 'tags', width: 310, windowWidth: 1200 }),
    );
    expect(state.sidebars.tags).toEqual({ isOpen: false, width: 310 });
    expect([
      state.workspaces.a?.order,
      state.workspaces.b?.order,
      state.workspaces.c?.order,
    ]).toEqual([0, 7, 1]);
    expect(state.metaSidebarTab).toBe('info');
  });
});

describe('config actions', () => {
  it('gives a new workspace the next order unless it brings its own', () => {
    let state = defaultConfig();
    const create = (uuid: string, order?: number) =>
      CREATE_WORKSPACE({ uuid, data: { uuid, name: uuid, path: `/${uuid}`, order } });
    state = configReducer(state, create('a'));
    state = configReducer(state, create('b', 5));
    state = configReducer(state, create('c'));
    expect([
      state.workspaces.a?.order,
      state.workspaces.b?.order,
      state.workspaces.c?.order,
    ]).toEqual([0, 5, 6]);
  });

  it.each([
    { tab: 'backlinks', after: 'info' },
    { tab: 'outgoing', after: 'info' },
    { tab: '', after: 'info' },
    { tab: 'outline', after: 'outline' },
  ])('switching workspace turns the meta tab $tab into $after', ({ tab, after }) => {
    const state = configReducer(
      { ...defaultConfig(), metaSidebarTab: tab },
      SET_LAST_USED_WORKSPACE({ uuid: 'w' }),
    );
    expect(state.metaSidebarTab).toBe(after);
    expect(state.lastUsedWorkspace).toBe('w');
    expect(state.viewingFile).toEqual({ id: '', category: 'notes', meta: null });
  });

  it('creates the assistant record when an old state lacks it', () => {
    const old = { ...defaultConfig() } as Partial<ConfigState>;
    delete old.askVellaris;
    const state = configReducer(old as ConfigState, SET_ASK_VELLARIS_ONBOARDED(false));
    expect(state.askVellaris).toEqual({
      currentChatId: null,
      lastViewedAssistantId: null,
      onboarded: false,
      onboardedVersion: 2,
    });
  });
});
