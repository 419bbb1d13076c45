// The workspace synchronisation in real Chromium against the real back end
// and its folder watcher, on real workspace folders: files changed behind the
// interface's back reach the database rows and the content cache.
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Content from '@/lib/content';
import type * as Files from '@/lib/files';
import type * as Panes from '@/lib/panes';
import { UPDATE_GIT_SETTINGS } from '@/lib/store/actions';

import { expect, test } from './support/fixtures';
import { dispatch, flush, openDriverPage, pageState } from './support/harness';
import type { DriverHost, TestHost } from './support/harness';

const W1 = '33333333-3333-4333-8333-333333333333';
const WAIT = { timeout: 30_000, interval: 50 };
/** A window label the host lets emit events, for the driver page. */
const DRIVER = 'ws-00000000-0000-4000-8000-000000000000';

interface DriverWindow {
  vellarisHost: DriverHost;
}

interface SyncWindow {
  vellarisTest: {
    content: typeof Content;
    files: typeof Files;
    panes: typeof Panes.layoutService;
    db: {
      workspaceDatabase(uuid: string): {
        file: { get(id: string): Promise<unknown>; put(row: unknown): Promise<unknown> };
        metadata: { get(id: string): Promise<{ content?: string } | undefined> };
        tabs: { toArray(): Promise<{ fileId: string | null }[]> };
      };
      queryClient: {
        getQueryData(key: unknown[]): { markdown: string } | undefined;
        fetchQuery(options: unknown): Promise<{ markdown: string }>;
      };
    };
  };
}

/** Runs `body` in the page with its test handles; `arg` is passed through. */
function inPage<A, R>(
  page: Page,
  body: (test: SyncWindow['vellarisTest'], arg: A) => R | Promise<R>,
  arg: A,
) {
  return page.evaluate(
    ({ source, arg }) => {
      const handles = (window as unknown as SyncWindow).vellarisTest;
      return (new Function(`return (${source})`)() as typeof body)(handles, arg as A);
    },
    { source: body.toString(), arg },
  ) as Promise<R>;
}

const rows = (page: Page, id: string) =>
  inPage(
    page,
    async (t, { ws, id }) => {
      const db = t.db.workspaceDatabase(ws);
      return {
        file: (await db.file.get(id)) ?? null,
        content: (await db.metadata.get(id))?.content ?? null,
      };
    },
    { ws: W1, id },
  );

/** The text an editor would open the note with. */
const noteText = (page: Page, id: string) =>
  inPage(
    page,
    async (t, { ws, id }) =>
      (await t.db.queryClient.fetchQuery(t.content.noteContentQuery(ws, id))).markdown,
    { ws: W1, id },
  );
const cachedText = (page: Page, id: string) =>
  inPage(
    page,
    (t, { ws, id }) => t.db.queryClient.getQueryData(['fileContent', ws, id])?.markdown ?? null,
    {
      ws: W1,
      id,
    },
  );
const openTabs = (page: Page) =>
  inPage(
    page,
    async (t, ws) => (await t.db.workspaceDatabase(ws).tabs.toArray()).map((tab) => tab.fileId),
    W1,
  );

async function called(host: TestHost, since: number, call: string) {
  return (await host.recorded(since)).filter((each) => each.call === call);
}

/**
 * Opens the workspace and waits until its synchronisation has opened it: the
 * watcher runs and the first resync has filled the rows.
 */
async function openSynced(
  host: TestHost,
  open: (path: string, label?: string) => Promise<Page>,
  label?: string,
): Promise<Page> {
  const page = await open(`/workspace/${W1}/notes`, label);
  await expect
    .poll(
      async () =>
        (await called(host, 0, 'start_workspace_watcher')).filter(
          (c) => c.ok === true && c.window === (label ?? 'main'),
        ).length,
      WAIT,
    )
    .toBeGreaterThan(0);
  // The first resync is done once it has stored the folder's time.
  await expect
    .poll(async () => (await pageState(page)).config.workspaceSyncedMtime[W1], WAIT)
    .toBeGreaterThan(0);
  await expect.poll(() => rows(page, 'seed.md'), WAIT).toMatchObject({ content: 'seed' });
  return page;
}

async function openTab(page: Page, fileId: string) {
  await inPage(
    page,
    async (t, { ws, fileId }) => {
      const { layout } = await t.panes.getWorkspaceData(ws);
      await t.panes.createOrActivateTab(ws, layout!.focusedPaneId ?? layout!.rootPaneId, {
        contentType: 'file',
        fileId,
        category: 'notes',
        title: fileId,
      });
    },
    { ws: W1, fileId },
  );
}

describe('the workspace synchronisation', () => {
  test('a note written, renamed and deleted on disk follows in the rows and the cache', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Sync', files: { 'seed.md': 'seed' } }]);
    const page = await openSynced(host, open);
    const root = host.workspacePath(W1);

    const written = Date.now();
    writeFileSync(join(root, 'fresh.md'), '# Fresh\n\nfrom disk #tagged\n');
    await expect
      .poll(() => rows(page, 'fresh.md'), WAIT)
      .toMatchObject({
        file: { id: 'fresh.md', file_type: 'file', category: 'notes' },
        content: '# Fresh\n\nfrom disk #tagged\n',
      });
    console.info(`a note written on disk reached its rows in ${Date.now() - written} ms`);

    renameSync(join(root, 'fresh.md'), join(root, 'moved.md'));
    await expect.poll(() => rows(page, 'fresh.md'), WAIT).toEqual({ file: null, content: null });
    await expect
      .poll(() => rows(page, 'moved.md'), WAIT)
      .toMatchObject({ file: { name: 'moved.md' } });

    await openTab(page, 'moved.md');
    expect(await noteText(page, 'moved.md')).toBe('# Fresh\n\nfrom disk #tagged\n');
    rmSync(join(root, 'moved.md'));
    await expect.poll(() => openTabs(page), WAIT).not.toContain('moved.md');
    await expect.poll(() => cachedText(page, 'moved.md'), WAIT).toBeNull();
    expect(await noteText(page, 'moved.md')).toBe('');
    expect(await rows(page, 'moved.md')).toEqual({ file: null, content: null });
  });

  test('a batch of more than 20 creations resyncs the category and closes the tab of a stale note', async ({
    browser,
    host,
    page: open,
  }) => {
    const files: Record<string, string> = { 'seed.md': 'seed' };
    for (let n = 0; n < 21; n += 1) files[`n${n}.md`] = `note ${n}`;
    host.seedWorkspaces([{ uuid: W1, name: 'Sync', files }]);
    const page = await openSynced(host, open);
    // A row the disk no longer vouches for, open in a tab.
    await inPage(
      page,
      (t, ws) =>
        t.db
          .workspaceDatabase(ws)
          .file.put({ id: 'ghost.md', name: 'ghost.md', file_type: 'file', category: 'notes' }),
      W1,
    );
    await openTab(page, 'ghost.md');
    await expect.poll(() => openTabs(page), WAIT).toContain('ghost.md');
    const mark = await host.mark();

    // The batch as the watcher sends it; the files are already there, so the
    // watcher itself stays quiet.
    const context = await browser.newContext();
    try {
      const driver = await openDriverPage(context, host, DRIVER);
      const events = [
        ...Object.keys(files)
          .filter((id) => id !== 'seed.md')
          .map((path) => ({ kind: 'create', path, category: 'notes' })),
        { kind: 'modify', path: 'n3.md', category: 'notes' },
      ];
      await driver.evaluate(
        (events) =>
          (window as unknown as DriverWindow).vellarisHost.emitTo(
            'main',
            'vellaris://workspace-changed',
            { events },
          ),
        events,
      );
    } finally {
      await context.close();
    }

    await expect.poll(() => openTabs(page), WAIT).not.toContain('ghost.md');
    expect(await rows(page, 'ghost.md')).toEqual({ file: null, content: null });
    const listings = (await called(host, mark, 'list_files_flat')).map((call) => call.args.dir);
    expect(listings).toEqual([host.workspacePath(W1)]);
    expect(await called(host, mark, 'get_table_file_meta_async')).toEqual([]);
  });

  test('a note saved from a second window replaces the first window’s cached text', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'Sync', files: { 'seed.md': 'seed', 'shared.md': 'before' } },
    ]);
    const first = await openSynced(host, open);
    expect(await noteText(first, 'shared.md')).toBe('before');
    const second = await open(`/workspace/${W1}/notes`, 'ws-second');
    await expect
      .poll(
        () =>
          inPage(
            second,
            (t) => {
              try {
                return t.files.currentFileWorkspace().uuid;
              } catch {
                return null;
              }
            },
            null,
          ),
        WAIT,
      )
      .toBe(W1);

    const saved = await inPage(
      second,
      async (t) => (await t.files.saveNote('shared.md', 'after', { throwErrors: true }))?.markdown,
      null,
    );
    expect(saved).toBe('after');

    await expect.poll(() => cachedText(first, 'shared.md'), WAIT).toBe('after');
  });

  test('a git pull followed by a finished sync re-reads the changed notes', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'Sync', files: { 'seed.md': 'seed', 'pulled.md': 'old' } },
    ]);
    const root = host.workspacePath(W1);
    const remote = join(host.runDir, 'remote.git');
    const other = join(host.runDir, 'other');
    const git = (cwd: string, ...args: string[]) =>
      execFileSync('git', args, {
        cwd,
        env: {
          ...process.env,
          HOME: host.home,
          GIT_CONFIG_NOSYSTEM: '1',
          GIT_AUTHOR_NAME: 'T',
          GIT_AUTHOR_EMAIL: 't@vellaris.invalid',
          GIT_COMMITTER_NAME: 'T',
          GIT_COMMITTER_EMAIL: 't@vellaris.invalid',
        },
      });
    git(host.runDir, 'init', '-q', '--bare', '-b', 'main', remote);
    git(root, 'init', '-q', '-b', 'main');
    git(root, 'add', '.');
    git(root, 'commit', '-q', '-m', 'start');
    git(root, 'remote', 'add', 'origin', remote);
    git(root, 'push', '-q', 'origin', 'main');
    git(host.runDir, 'clone', '-q', remote, other);

    const page = await openSynced(host, open);
    expect(await noteText(page, 'pulled.md')).toBe('old');

    writeFileSync(join(other, 'pulled.md'), 'new from the remote');
    git(other, 'commit', '-q', '-am', 'change');
    git(other, 'push', '-q', 'origin', 'main');
    const mark = await host.mark();
    git(root, 'pull', '-q', 'origin', 'main');
    await dispatch(page, UPDATE_GIT_SETTINGS({ uuid: W1, data: { lastSynced: Date.now() } }));

    await expect.poll(() => cachedText(page, 'pulled.md'), WAIT).toBe('new from the remote');
    await expect
      .poll(() => rows(page, 'pulled.md'), WAIT)
      .toMatchObject({ content: 'new from the remote' });
    // The finished sync resyncs every category.
    await expect
      .poll(
        async () =>
          new Set((await called(host, mark, 'list_files_flat')).map((call) => call.args.dir)).size,
        WAIT,
      )
      .toBeGreaterThanOrEqual(7);
  });

  // Opt-in: it writes 150,000 files and, on a shared busy machine, takes minutes.
  test.runIf(process.env.VELLARIS_SYNC_BENCH)(
    'the cost of synchronising large workspaces, printed for the record',
    { timeout: 900_000 },
    async ({ host, page: open }) => {
      host.seedWorkspaces([{ uuid: W1, name: 'Big', files: { 'seed.md': 'seed' } }]);
      const root = host.workspacePath(W1);
      const generating = Date.now();
      // About 5 kB a note: 10,000 notes in 100 folders, some 50 MB.
      const body = `${'Words of a generated note, with a [[link]] and a #tag. '.repeat(90)}\n`;
      for (let folder = 0; folder < 100; folder += 1) {
        mkdirSync(join(root, `F${folder}`));
        for (let n = 0; n < 100; n += 1) {
          writeFileSync(
            join(root, `F${folder}`, `note-${n}.md`),
            `# Note ${folder}-${n}\n\n${body}`,
          );
        }
      }
      console.log(`10,000 notes written in ${Date.now() - generating} ms`);
      let started = Date.now();
      const first = await open(`/workspace/${W1}/notes`);
      await expect
        .poll(async () => (await pageState(first)).config.workspaceSyncedMtime[W1] ?? 0, {
          ...WAIT,
          interval: 500,
          timeout: 600_000,
        })
        .toBeGreaterThan(0);
      const firstMs = Date.now() - started;
      const slowest = (await host.recorded(0))
        .filter((call) => (call.ms ?? 0) > 500)
        .map((call) => `${call.call} ${call.ms} ms`);
      console.log(
        `10,000 notes (50 MB): first full resync ${firstMs} ms from the page load (aim 30000); ` +
          `its slow calls: ${slowest.join(', ')}`,
      );
      const usage = await first.evaluate(
        async () => (await navigator.storage.estimate()).usage ?? 0,
      );
      console.log(`the IndexedDB holds ${(usage / 1e6).toFixed(1)} MB`);
      expect(await rows(first, 'F99/note-99.md')).toMatchObject({ file: { id: 'F99/note-99.md' } });
      await flush(first);
      await first.close();

      // One reopening varies by a few hundred milliseconds on a busy machine:
      // VELLARIS_SYNC_BENCH_REOPENS=<n> reopens n times and prints the median too.
      const reopens = Math.max(1, Number(process.env.VELLARIS_SYNC_BENCH_REOPENS ?? 1));
      const reopenTimes: number[] = [];
      let again: Page | undefined;
      for (let round = 0; round < reopens; round += 1) {
        if (again) await again.close();
        const mark = await host.mark();
        started = Date.now();
        again = await open(`/workspace/${W1}/notes`);
        await expect
          .poll(
            async () =>
              (await called(host, mark, 'list_files_flat')).filter((c) => c.ok === true).length,
            WAIT,
          )
          .toBeGreaterThan(0);
        const reopenMs = Date.now() - started;
        reopenTimes.push(reopenMs);
        const reopenDirs = (await called(host, mark, 'list_files_flat')).map(
          (call) => call.args.dir,
        );
        expect(reopenDirs).toEqual([join(root, '.vellaris/inbox')]);
        console.log(`reopened unchanged: ${reopenMs} ms to the inbox listing (aim 1000)`);
      }
      if (reopens > 1) {
        const sorted = [...reopenTimes].sort((a, b) => a - b);
        console.log(
          `reopened unchanged, median of ${reopens}: ` +
            `${sorted[Math.floor(sorted.length / 2)]} ms to the inbox listing (aim 1000)`,
        );
      }

      // 100,000 files: the notes above and 90,000 plain files beside them.
      for (let folder = 0; folder < 90; folder += 1) {
        mkdirSync(join(root, `P${folder}`));
        for (let n = 0; n < 1000; n += 1)
          writeFileSync(join(root, `P${folder}`, `file-${n}.txt`), 'x');
      }
      // The watcher is started afresh on the grown tree, and the folder's newer
      // time makes the opening a full resync: the note is written once both
      // are done, so that it measures the watcher's path alone.
      if (!again) throw new Error('the workspace was not reopened');
      const syncedBefore = (await pageState(again)).config.workspaceSyncedMtime[W1] ?? 0;
      await again.close();
      const grown = await host.mark();
      started = Date.now();
      const third = await open(`/workspace/${W1}/notes`);
      const long = { ...WAIT, interval: 200, timeout: 300_000 };
      await expect
        .poll(async () => (await pageState(third)).config.workspaceSyncedMtime[W1] ?? 0, long)
        .toBeGreaterThan(syncedBefore);
      await expect
        .poll(
          async () =>
            (await called(host, grown, 'start_workspace_watcher')).some((c) => c.ok === true),
          long,
        )
        .toBe(true);
      await inPage(third, (handles) => handles.content.activeWorkspaceSync()?.settled(), null);
      const grownMs = Date.now() - started;
      const grownSlow = (await host.recorded(grown))
        .filter((call) => (call.ms ?? 0) > 500)
        .map((call) => `${call.call} ${call.ms} ms`);
      console.log(
        `100,000 files (10,000 notes): full resync of the grown tree ${grownMs} ms from the ` +
          `page load; its slow calls: ${grownSlow.join(', ')}`,
      );
      started = Date.now();
      writeFileSync(join(root, 'F0', 'late.md'), 'late');
      await expect
        .poll(() => rows(third, 'F0/late.md'), { ...WAIT, timeout: 60_000 })
        .toMatchObject({
          file: { id: 'F0/late.md' },
        });
      const watchMs = Date.now() - started;

      console.log(`in 100,000 files a note written reached its row in ${watchMs} ms (aim 1000)`);
    },
  );
});
