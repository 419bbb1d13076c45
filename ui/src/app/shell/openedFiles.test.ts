import { describe, expect, it } from 'vitest';

import { parseOpenWorkspaceFile, REQUEST_MEMORY_MS, SeenRequests } from './openedFiles';
import { removedWorkspaces } from './deferred/headingUpkeep';

describe('parseOpenWorkspaceFile', () => {
  it.each([
    { payload: { workspaceUuid: 'w1', fileId: 'a.md', requestId: 'r1' }, ok: true },
    { payload: { workspaceUuid: 'w1', fileId: 'a.md', markdown: '# A' }, ok: true },
    { payload: { fileId: 'a.md', requestId: 'r1' }, ok: false },
    { payload: { workspaceUuid: '', fileId: 'a.md' }, ok: false },
    { payload: { workspaceUuid: 'w1' }, ok: false },
    { payload: { workspaceUuid: 'w1', fileId: 7 }, ok: false },
    { payload: null, ok: false },
    { payload: 'w1/a.md', ok: false },
  ])('$payload', ({ payload, ok }) => {
    expect(parseOpenWorkspaceFile(payload) !== null).toBe(ok);
  });
});

describe('SeenRequests', () => {
  it('ignores a request id seen within ten seconds and takes it again after', () => {
    const seen = new SeenRequests();
    const steps: [string | undefined, number, boolean][] = [
      ['r1', 0, true],
      ['r1', 500, false],
      ['r2', 600, true],
      ['r1', REQUEST_MEMORY_MS - 1, false],
      ['r1', REQUEST_MEMORY_MS, true],
      [undefined, REQUEST_MEMORY_MS, true],
      [undefined, REQUEST_MEMORY_MS, true],
    ];
    for (const [id, at, accepted] of steps) {
      expect(seen.accept(id, at), `${id} at ${at}`).toBe(accepted);
    }
  });
});

describe('removedWorkspaces', () => {
  it.each([
    { before: ['a', 'b', 'c'], after: ['a', 'c'], removed: ['b'] },
    { before: ['a'], after: ['a', 'b'], removed: [] },
    { before: ['a', 'b'], after: [], removed: ['a', 'b'] },
    { before: [], after: [], removed: [] },
  ])('$before → $after', ({ before, after, removed }) => {
    expect(removedWorkspaces(before, after)).toEqual(removed);
  });
});
