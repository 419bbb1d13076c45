import { afterEach, describe, expect, it } from 'vitest';

import { installHost, MemoryHost } from '@/host';
import { dismissNotices, shownNotices } from '@/lib/notices';

import {
  openHandedOverFiles,
  parseOpenWorkspaceFile,
  REQUEST_MEMORY_MS,
  SeenRequests,
} from './openedFiles';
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

describe('openHandedOverFiles', () => {
  const workspaces = [
    { uuid: 'w1', path: '/notes/w1' },
    { uuid: 'w2', path: '/notes/w2' },
  ];

  afterEach(() => {
    dismissNotices();
  });

  /** A host whose queue holds `queued`; files under /gone/ fail to classify. */
  async function drain(queued: string[] | 'fails') {
    const host = new MemoryHost();
    host.handle('take_opened_file_urls', () => {
      if (queued === 'fails') throw 'queue unreadable';
      return queued;
    });
    host.handle('classify_opened_file', (args) => {
      const url = String(args.fileUrl);
      if (url.startsWith('/gone/')) throw `No such file: ${url}`;
      const found = workspaces.find((w) => url.startsWith(`${w.path}/`));
      return found ? { workspaceUuid: found.uuid, fileId: url.slice(found.path.length + 1) } : null;
    });
    host.handle('switch_workspace_or_focus_existing', (args) => ({
      action: args.workspaceUuid === 'w2' ? 'focused-existing' : 'switch-current',
      window_label: args.workspaceUuid === 'w2' ? 'ws-w2' : 'main',
    }));
    host.handle('open_external_document_window', () => null);
    const delivered: string[] = [];
    for (const label of ['main', 'ws-w2']) {
      await host.window(label).listen('vellaris://open-workspace-file', ({ payload }) => {
        const { workspaceUuid, fileId, requestId } = payload as Record<string, string>;
        delivered.push(`${label} ${workspaceUuid} ${fileId} ${requestId ? 'id' : 'no id'}`);
      });
    }
    installHost(host.window('main'));
    await openHandedOverFiles(workspaces);
    await new Promise((done) => setTimeout(done, 0));
    const calls = (name: string) => host.callsOf(name).map((call) => String(call.args.fileUrl));
    return {
      delivered,
      classified: calls('classify_opened_file'),
      external: calls('open_external_document_window'),
      raised: host.calls.filter((call) => /window\|(show|set_focus)/.test(call.name)).length,
      notices: shownNotices().map((notice) => notice.title),
    };
  }

  it.each([
    {
      case: 'notes go to the window of their workspace, others to a document window',
      queued: ['/notes/w1/A.md', '/elsewhere/B.md', '/notes/w2/Plans/C.md'],
      delivered: ['main w1 A.md id', 'ws-w2 w2 Plans/C.md id'],
      external: ['/elsewhere/B.md'],
      notices: [],
    },
    {
      case: 'a file handed over twice in one batch opens once',
      queued: ['/notes/w1/A.md', '/notes/w1/A.md'],
      delivered: ['main w1 A.md id'],
      external: [],
      notices: [],
    },
    {
      case: 'a vanished file is reported and the rest still open',
      queued: ['/gone/X.md', '/notes/w1/A.md'],
      delivered: ['main w1 A.md id'],
      external: [],
      notices: ['Could not open document: No such file: /gone/X.md'],
    },
    {
      case: 'an unreadable queue opens nothing and reports nothing',
      queued: 'fails' as const,
      delivered: [],
      external: [],
      notices: [],
    },
  ])('$case', async ({ queued, delivered, external, notices }) => {
    const outcome = await drain(queued);
    expect(outcome.delivered).toEqual(delivered);
    expect(outcome.external).toEqual(external);
    expect(outcome.notices).toEqual(notices);
    // Only a failure brings the main window forward.
    expect(outcome.raised).toBe(notices.length ? 2 : 0);
    if (queued !== 'fails') expect(outcome.classified).toEqual([...new Set(queued)]);
  });
});
