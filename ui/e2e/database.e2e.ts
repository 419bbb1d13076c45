// The workspace database in real Chromium: IndexedDB shared by the pages of
// one workspace, and the start-up warm-up of the pane layout.
import type { QueryClient } from '@tanstack/react-query';
import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type { WorkspaceDatabase, renameFolder, resetWorkspaceData } from '@/lib/db';

import { expect, test } from './support/fixtures';

const W1 = '11111111-1111-4111-8111-111111111111';
const W2 = '22222222-2222-4222-8222-222222222222';

interface DbWindow {
  vellarisTest: {
    db: {
      workspaceDatabase(uuid: string): WorkspaceDatabase;
      liveQuery(read: () => Promise<unknown>): {
        subscribe(next: (value: unknown) => void): unknown;
      };
      /** The window's query cache. */
      queryClient: QueryClient;
      renameFolder: typeof renameFolder;
      resetWorkspaceData: typeof resetWorkspaceData;
    };
  };
  seen?: string[];
}

/** Follows the workspace's `file` ids in the page through a live query. */
async function watchFiles(page: Page): Promise<void> {
  await page.evaluate((ws) => {
    const win = window as unknown as DbWindow;
    const { db } = win.vellarisTest;
    db.liveQuery(() =>
      db
        .workspaceDatabase(ws)
        .table('file')
        .toArray()
        .then((rows) => rows.map((row) => row.id)),
    ).subscribe((ids) => {
      win.seen = ids as string[];
    });
  }, W1);
}

const seen = (page: Page) => page.evaluate(() => (window as unknown as DbWindow).seen ?? null);

async function putFile(page: Page, id: string): Promise<void> {
  // A failure in the page comes back described: a minified error's message alone says little.
  const failure = await page.evaluate(
    async ({ ws, id }) => {
      try {
        // A category no resync lists: the pages' own synchronisation with the
        // workspace folder would otherwise delete these made-up rows as stale.
        await (window as unknown as DbWindow).vellarisTest.db
          .workspaceDatabase(ws)
          .file.put({ id, name: id, file_type: 'file', category: 'e2e-only' });
        return null;
      } catch (error) {
        const { name, message, stack } = error as Error;
        return `${name}: ${message}\n${stack ?? ''}`;
      }
    },
    { ws: W1, id },
  );
  expect(failure).toBeNull();
}

describe('the workspace database', () => {
  test("two pages of one workspace see each other's writes live", async ({ host, page }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const first = await page(`/workspace/${W1}/notes`);
    const second = await page(`/workspace/${W1}/notes`, 'ws-second');
    await watchFiles(first);
    await watchFiles(second);
    await expect.poll(() => seen(second), { timeout: 20_000 }).toEqual([]);

    await putFile(first, 'a.md');
    await expect.poll(() => seen(second), { timeout: 20_000 }).toEqual(['a.md']);
    await putFile(second, 'b.md');
    await expect.poll(() => seen(first), { timeout: 20_000 }).toEqual(['a.md', 'b.md']);
  });

  test('a reload finds the stored layout, panes and tabs in the cache before the routes mount', async ({
    host,
    page,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const window1 = await page(`/workspace/${W1}/notes`);
    // In place of the empty layout the page made on its first start, in one change.
    await window1.getByTestId('pane-layout').waitFor({ timeout: 20_000 });
    await window1.evaluate(async (ws) => {
      const db = (window as unknown as DbWindow).vellarisTest.db.workspaceDatabase(ws);
      await db.transaction('rw', db.workspaceLayouts, db.panes, db.tabs, async () => {
        await db.workspaceLayouts.clear();
        await db.panes.clear();
        await db.workspaceLayouts.put({
          id: 1,
          workspaceId: ws,
          focusedTabId: 1,
          focusedPaneId: 'p1',
        });
        await db.panes.add({ id: 'p1', workspaceId: ws, parentId: null, type: 'leaf' });
        await db.tabs.bulkAdd([
          { workspaceId: ws, paneId: 'p1', fileId: 'a.md', order: 0 },
          { workspaceId: ws, paneId: 'p1', fileId: 'b.md', order: 1 },
        ]);
      });
    }, W1);

    // The test hooks are set when boot is done, before the router renders a
    // route: what the cache holds at that moment came from the warm-up.
    // As source text: the test's compiled functions may call helpers the page lacks.
    await window1.addInitScript(`(() => {
      let hooks;
      Object.defineProperty(window, 'vellarisTest', {
        configurable: true,
        get: () => hooks,
        set: (value) => {
          hooks = value;
          const client = value.db.queryClient;
          const tabs = client && client.getQueryData(['tabs', '${W1}']);
          window.atBoot = {
            routed: document.getElementById('root').childElementCount,
            layout: client && client.getQueryData(['layout', '${W1}']),
            panes: client && client.getQueryData(['panes', '${W1}']),
            tabs: tabs && tabs.map((tab) => tab.fileId),
          };
        },
      });
    })()`);
    await window1.reload();
    await window1.waitForFunction(() => 'atBoot' in window, undefined, { timeout: 60_000 });
    const cached = await window1.evaluate(() => (window as unknown as { atBoot: unknown }).atBoot);
    expect(cached).toEqual({
      routed: 0,
      layout: { id: 1, workspaceId: W1, focusedTabId: 1, focusedPaneId: 'p1' },
      panes: [{ id: 'p1', workspaceId: W1, parentId: null, type: 'leaf' }],
      tabs: ['a.md', 'b.md'],
    });
  });

  test("a reset empties the workspace's stored data in the back end and the browser", async ({
    host,
    page,
  }) => {
    // The page works in another workspace: a window's own workspace holds live
    // pane queries that open its database again at once (a reset reloads that window).
    host.seedWorkspaces([
      { uuid: W1, name: 'One' },
      { uuid: W2, name: 'Two' },
    ]);
    const answer = async (command: string, args: unknown) => {
      const run = await host.invoke(command, args);
      expect(run.code, run.stderr).toBe(0);
      return JSON.parse(run.stdout) as unknown;
    };
    const databases = (window1: Page) =>
      window1.evaluate(async () => (await indexedDB.databases()).map((info) => info.name));
    await answer('replace_folder_config_rows', {
      workspaceId: W1,
      rows: [{ id: 'Notes', config: '{}' }],
    });
    expect(await answer('allocate_inbox_sequence', { workspaceId: W1, observedMax: 6 })).toBe(7);
    const chat = { id: 'c1', title: 'Kept until the reset', created: 1, messages: [] };
    await answer('chat_history', {
      request: { op: 'add', workspaceId: W1, kind: 'chat', record: chat },
    });
    const window1 = await page(`/workspace/${W2}/notes`);
    // Once the panes show, the window has switched to its workspace, which
    // closes every other workspace's database object it held: only then is
    // W1's object one that stays open.
    await window1.getByTestId('pane-layout').waitFor({ timeout: 30_000 });
    await putFile(window1, 'a.md');
    expect(await databases(window1)).toContain(W1);

    await window1.evaluate(
      (ws) => (window as unknown as DbWindow).vellarisTest.db.resetWorkspaceData(ws),
      W1,
    );

    expect(await answer('list_folder_config_rows', { workspaceId: W1 })).toEqual([]);
    expect(await answer('allocate_inbox_sequence', { workspaceId: W1, observedMax: 0 })).toBe(1);
    expect(
      await answer('chat_history', { request: { op: 'list', workspaceId: W1, kind: 'chat' } }),
    ).toEqual([]);
    expect(await databases(window1)).not.toContain(W1);
    const reopened = await window1.evaluate(async (ws) => {
      const db = (window as unknown as DbWindow).vellarisTest.db.workspaceDatabase(ws);
      return { version: (await db.open()).verno, files: await db.file.count() };
    }, W1);
    expect(reopened).toEqual({ version: 40, files: 0 });
  });

  // Opt-in: on a shared, busy machine Chromium's IndexedDB alone takes tens of seconds here.
  test.runIf(process.env.VELLARIS_DB_BENCH)(
    'the cost of a large workspace, printed for the record',
    { timeout: 600_000 },
    async ({ host, page }) => {
      // The rows are made up, so the window measuring them belongs to another
      // workspace: W1's own window would synchronise them away with the disk.
      host.seedWorkspaces([
        { uuid: W1, name: 'One' },
        { uuid: W2, name: 'Two' },
      ]);
      const window2 = await page(`/workspace/${W2}/notes`);
      await window2.getByTestId('pane-layout').waitFor({ timeout: 30_000 });
      const result = await window2.evaluate(async (ws) => {
        const { db: hooks } = (window as unknown as DbWindow).vellarisTest;
        const db = hooks.workspaceDatabase(ws);
        const rows = Array.from({ length: 100_000 }, (_, index) => {
          const folder = index < 10_000 ? 'Big' : `F${index % 50}`;
          const id = `${folder}/note-${index}.md`;
          return { id, name: `note-${index}.md`, file_type: 'file', category: 'notes' };
        });
        rows.push({ id: 'Big', name: 'Big', file_type: 'directory', category: 'notes' });
        // The baseline: the browser's own IndexedDB putting the same rows into a
        // store with the same indexes, in one transaction, without Dexie.
        const request = indexedDB.open('vellaris-db-bench-baseline', 1);
        request.onupgradeneeded = () => {
          const store = request.result.createObjectStore('file', { keyPath: 'id' });
          for (const index of ['name', 'file_type', 'category']) store.createIndex(index, index);
          store.createIndex('[category+file_type]', ['category', 'file_type']);
          store.createIndex('[category+name]', ['category', 'name']);
        };
        const bare = await new Promise<IDBDatabase>((resolve, reject) => {
          request.onsuccess = () => resolve(request.result);
          request.onerror = () => reject(request.error);
        });
        let at = performance.now();
        await new Promise<void>((resolve, reject) => {
          const tx = bare.transaction('file', 'readwrite');
          const store = tx.objectStore('file');
          for (const row of rows) store.put(row);
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
        });
        const barePutMs = performance.now() - at;
        at = performance.now();
        await new Promise<void>((resolve, reject) => {
          const read = bare
            .transaction('file')
            .objectStore('file')
            .index('category')
            .getAll('notes');
          read.onsuccess = () => resolve();
          read.onerror = () => reject(read.error);
        });
        const bareReadMs = performance.now() - at;
        at = performance.now();
        await new Promise<void>((resolve, reject) => {
          const tx = bare.transaction('file', 'readwrite');
          const store = tx.objectStore('file');
          const below = IDBKeyRange.bound('Big/', 'Big/\uffff');
          const read = store.getAll(below);
          read.onsuccess = () => {
            store.delete(below);
            store.delete('Big');
            for (const row of read.result as { id: string }[]) {
              store.put({ ...row, id: 'Moved' + row.id.slice(3) });
            }
            store.put({ id: 'Moved', name: 'Moved', file_type: 'directory', category: 'notes' });
          };
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
        });
        const bareRenameMs = performance.now() - at;
        bare.close();
        await new Promise((resolve) => {
          indexedDB.deleteDatabase('vellaris-db-bench-baseline').onsuccess = resolve;
        });
        at = performance.now();
        await db.transaction('rw', db.file, () => db.file.bulkPut(rows));
        const putMs = performance.now() - at;
        at = performance.now();
        const notes = await db.file.where('category').equals('notes').toArray();
        const readMs = performance.now() - at;
        at = performance.now();
        await hooks.renameFolder('Big', 'Moved', ws);
        const renameMs = performance.now() - at;
        return {
          barePutMs,
          bareReadMs,
          bareRenameMs,
          putMs,
          readMs,
          renameMs,
          read: notes.length,
          moved: await db.file.where('id').startsWith('Moved/').count(),
          left: await db.file.where('id').startsWith('Big/').count(),
        };
      }, W1);
      // Each figure beside the browser's own IndexedDB doing the same work on the
      // same rows in the same run: the machine's load moves both alike.
      const line = (what: string, ms: number, bareMs: number, aim: number) =>
        `${what} ${ms.toFixed(0)} ms (aim ${aim}; bare IndexedDB ${bareMs.toFixed(0)} ms, ` +
        `${(ms / bareMs).toFixed(2)}x)`;
      console.log(
        [
          line('100,000 file rows: put', result.putMs, result.barePutMs, 2000),
          line('notesFiles', result.readMs, result.bareReadMs, 1000),
          line('renaming a folder of 10,000', result.renameMs, result.bareRenameMs, 1000),
        ].join('; '),
      );
      expect({ read: result.read, moved: result.moved, left: result.left }).toEqual({
        read: 100_001,
        moved: 10_000,
        left: 0,
      });
    },
  );
});
