import { describe, expect, it } from 'vitest';

import { CREATE_WORKSPACE_SETTINGS, SET_LAST_USED_WORKSPACE } from '@/lib/store/actions';
import { rootReducer } from '@/lib/store/rootReducer';
import type { RootState } from '@/lib/store/rootReducer';

import { decideBoot } from './boot';

function stateWith(workspaces: { uuid: string; order?: number }[], current = ''): RootState {
  let state = rootReducer(undefined, { type: 'init' });
  for (const { uuid, order } of workspaces) {
    state = rootReducer(
      state,
      CREATE_WORKSPACE_SETTINGS({
        uuid,
        data: {
          uuid,
          name: uuid,
          path: `/${uuid}`,
          order,
          settings: {},
          recentlySearched: [],
          files: [],
        },
      }),
    );
  }
  return current ? rootReducer(state, SET_LAST_USED_WORKSPACE({ uuid: current })) : state;
}

const two = [
  { uuid: 'b', order: 1 },
  { uuid: 'a', order: 0 },
];

describe('decideBoot', () => {
  it.each([
    {
      name: 'no workspace at "/" stays on the welcome page',
      path: '/',
      state: stateWith([]),
      stored: undefined,
      expected: { mainStart: true, startupWorkspace: null, replacePath: null, setLastUsed: null },
    },
    {
      name: 'a known route workspace is kept',
      path: '/workspace/b/notes',
      state: stateWith(two),
      stored: 'a',
      expected: { mainStart: true, startupWorkspace: 'b', replacePath: null, setLastUsed: 'b' },
    },
    {
      name: 'a stored workspace that is gone falls back to the lowest order',
      path: '/workspace/gone/notes',
      state: stateWith(two),
      stored: { uuid: 'gone' },
      expected: {
        mainStart: true,
        startupWorkspace: 'a',
        replacePath: '/workspace/a/notes',
        setLastUsed: 'a',
      },
    },
    {
      name: '"/" moves to the stored last workspace',
      path: '/',
      state: stateWith(two),
      stored: { uuid: 'b', name: 'b' },
      expected: {
        mainStart: true,
        startupWorkspace: 'b',
        replacePath: '/workspace/b/notes',
        setLastUsed: 'b',
      },
    },
    {
      name: 'a deleted workspace with none left goes to "/" and clears the current one',
      path: '/workspace/gone/settings',
      state: stateWith([], ''),
      stored: 'gone',
      expected: { mainStart: true, startupWorkspace: null, replacePath: '/', setLastUsed: null },
    },
    {
      name: 'the create route is not a main-window start',
      path: '/workspace/create',
      state: stateWith(two, 'a'),
      stored: 'a',
      expected: { mainStart: false, startupWorkspace: null, replacePath: null, setLastUsed: null },
    },
    {
      name: 'a note popout keeps its route and becomes current',
      path: '/popout/workspace/b/note',
      state: stateWith(two, 'a'),
      stored: 'a',
      expected: { mainStart: false, startupWorkspace: 'b', replacePath: null, setLastUsed: 'b' },
    },
  ])('$name', ({ path, state, stored, expected }) => {
    expect(decideBoot(path, state, stored)).toEqual(expected);
  });
});
