import { describe, expect, it } from 'vitest';

import { appReducer, persistedState, preloadedState } from './savedSlices';
import type { AppState } from './savedSlices';

const workspace = (uuid: string) => ({
  uuid,
  name: `Name ${uuid}`,
  path: `/notes/${uuid}`,
  order: 0,
  settings: { interface: { font: 'inter' } },
  recentlySearched: ['x'],
});

describe('loading the store file', () => {
  it('starts from the defaults when the file holds nothing usable', () => {
    for (const stored of [undefined, null, 'text', 42, [1, 2]]) {
      expect(preloadedState(stored, {})).toBeUndefined();
    }
  });

  it('keeps what it can read of an old or damaged file and defaults the rest', () => {
    const stored = {
      config: {
        onboarded: true,
        releasesViewed: 'not a list',
        zoomLevel: '110',
        workspaces: { good: { uuid: 'good', name: 'Good', path: '/g', order: 2 }, bad: 7 },
        askVellaris: { onboarded: true, onboardedVersion: 2, currentChatId: 'chat-1' },
        futureFlag: { kept: true },
      },
      workspace: { good: workspace('good'), broken: { name: 'no uuid' }, list: [] },
      git: { good: { setupComplete: true }, bad: 'x' },
      graph: { good: { forces: { repelForce: -100 } } },
    };
    const state = appReducer(preloadedState(stored, {}) as AppState, { type: 'noop' });
    expect(state.config.onboarded).toBe(true);
    expect(state.config.releasesViewed).toEqual([]);
    expect(state.config.zoomLevel).toBe(100);
    expect(Object.keys(state.config.workspaces)).toEqual(['good']);
    expect((state.config as unknown as Record<string, unknown>).futureFlag).toEqual({ kept: true });
    expect(state.config.askVellaris.currentChatId).toBeNull();
    expect(state.config.askVellaris.onboarded).toBe(true);
    expect(state.config.app).toEqual({
      alwaysOnTop: false,
      hideSystemTray: false,
      hideWindowsAppMenu: false,
    });
    expect(Object.keys(state.workspace)).toEqual(['good']);
    expect(state.workspace.good?.files).toEqual([]);
    expect(Object.keys(state.git)).toEqual(['good']);
    expect(state.graph.good?.forces).toEqual({
      repelForce: -100,
      linkDistance: 80,
      linkStrength: 0.7,
      centerForce: 1,
    });
  });

  it("takes the window's own workspace and sidebars over the shared values", () => {
    const state = preloadedState(
      { config: { lastUsedWorkspace: 'from-file', metaSidebarTab: 'outgoing' } },
      {
        windowConfig: { lastUsedWorkspace: 'mine', sidebars: { meta: { isOpen: true } } },
        sidebarWidths: { global: 300, meta: 320 },
        sidebarOpenStates: { global: false, meta: false },
      },
    );
    expect(state?.config?.lastUsedWorkspace).toBe('mine');
    expect(state?.config?.metaSidebarTab).toBe('info');
    expect(state?.config?.sidebars.global).toEqual({ isOpen: false, width: 300 });
    expect(state?.config?.sidebars.meta).toEqual({ isOpen: true, width: 320 });
    expect(state?.config?.sidebars.askAssistant).toEqual({ isOpen: false, width: 400 });
  });
});

describe('the persisted form', () => {
  it("leaves out the window's own values and the transient ones", () => {
    const state = appReducer(
      preloadedState(
        {
          config: { askVellaris: { onboarded: true, onboardedVersion: 2 } },
          workspace: { w: workspace('w') },
        },
        { windowConfig: { lastUsedWorkspace: 'w' } },
      ) as AppState,
      { type: 'noop' },
    );
    const persisted = persistedState(state);
    expect(Object.keys(persisted)).toEqual(['config', 'git', 'workspace', 'graph']);
    for (const key of ['lastUsedWorkspace', 'viewingFile', 'sidebars', 'metaSidebarTab']) {
      expect(persisted.config).not.toHaveProperty(key);
    }
    expect(persisted.config.askVellaris).toEqual({
      onboarded: true,
      onboardedVersion: 2,
      lastViewedAssistantId: null,
    });
    expect(Object.keys(persisted.workspace.w ?? {})).toEqual([
      'name',
      'path',
      'settings',
      'uuid',
      'recentlySearched',
      'order',
    ]);
  });
});
