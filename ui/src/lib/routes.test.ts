import { describe, expect, it } from 'vitest';

import { isPopoutRoute, notesRouteToShowTab, workspaceUuidOfPath } from './routes';

describe('workspaceUuidOfPath', () => {
  it.each([
    { path: '/', uuid: null },
    { path: '/workspace/create', uuid: null },
    { path: '/workspace/create/anything', uuid: null },
    { path: '/workspace/abc', uuid: 'abc' },
    { path: '/workspace/abc/notes', uuid: 'abc' },
    { path: '/workspace/a%20b/settings/general', uuid: 'a b' },
    { path: '/popout/workspace/abc/note', uuid: 'abc' },
    { path: '/popout/workspace/abc/quick-capture', uuid: 'abc' },
    { path: '/popout/workspace/abc/elsewhere', uuid: null },
    { path: '/popout/external/session-1', uuid: null },
    { path: '/workspaces/abc', uuid: null },
    { path: '/workspace/%E0%A4%A', uuid: '%E0%A4%A' },
  ])('$path names $uuid', ({ path, uuid }) => {
    expect(workspaceUuidOfPath(path)).toBe(uuid);
  });

  it('knows the three popout routes', () => {
    expect(
      [
        '/popout/workspace/a/note',
        '/popout/workspace/a/quick-capture',
        '/popout/external/s',
        '/workspace/a/notes',
      ].map(isPopoutRoute),
    ).toEqual([true, true, true, false]);
  });
});

describe('notesRouteToShowTab', () => {
  it.each([
    { path: '/workspace/abc/inbox', route: '/workspace/abc/notes' },
    { path: '/workspace/abc/graph', route: '/workspace/abc/notes' },
    { path: '/workspace/abc', route: '/workspace/abc/notes' },
    { path: '/workspace/abc/notes', route: null },
    { path: '/popout/workspace/abc/note', route: null },
    { path: '/popout/workspace/abc/quick-capture', route: null },
  ])('from $path: $route', ({ path, route }) => {
    expect(notesRouteToShowTab(path, 'abc')).toBe(route);
  });
});
