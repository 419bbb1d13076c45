import { describe, expect, it } from 'vitest';

import { UPDATE_RECENTLY_SEARCHED, UPDATE_WORKSPACE_SETTINGS } from './actions';
import type { WorkspaceRecord } from './types';
import { workspaceReducer } from './workspaceSlice';
import type { WorkspaceState } from './workspaceSlice';

const record = (uuid: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord => ({
  uuid,
  name: uuid,
  path: `/${uuid}`,
  settings: {},
  recentlySearched: [],
  files: [],
  ...extra,
});

describe('recently searched', () => {
  const search = (state: WorkspaceState, query: string) =>
    workspaceReducer(state, UPDATE_RECENTLY_SEARCHED({ workspaceUuid: 'w', query }));

  it('keeps one entry, first, for a query searched twice', () => {
    let state: WorkspaceState = { w: record('w', { recentlySearched: ['b', 'a'] }) };
    state = search(state, 'a');
    expect(state.w?.recentlySearched).toEqual(['a', 'b']);
  });

  it('drops the oldest on the eleventh distinct query', () => {
    let state: WorkspaceState = { w: record('w') };
    for (let i = 1; i <= 11; i += 1) state = search(state, `q${i}`);
    expect(state.w?.recentlySearched).toHaveLength(10);
    expect(state.w?.recentlySearched[0]).toBe('q11');
    expect(state.w?.recentlySearched).not.toContain('q1');
  });
});

describe('workspace settings', () => {
  it('merges quickCapture and sidebar one level deeper, other groups shallowly', () => {
    const start: WorkspaceState = {
      w: record('w', {
        settings: {
          quickCapture: { destination: 'inbox', enabled: true },
          interface: { font: 'inter', fontSize: 16 },
        },
      }),
    };
    const state = workspaceReducer(
      start,
      UPDATE_WORKSPACE_SETTINGS({
        uuid: 'w',
        settings: { quickCapture: { enabled: false }, interface: { fontSize: 18 } },
      }),
    );
    expect(state.w?.settings).toEqual({
      quickCapture: { destination: 'inbox', enabled: false },
      interface: { fontSize: 18 },
    });
  });
});
