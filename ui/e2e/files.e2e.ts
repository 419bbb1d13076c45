// The file service in real Chromium against the real back end, on real
// workspace folders: creating, renaming with link rewriting, moving, saving,
// deleting to the run's Trash and dropped files.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Files from '@/lib/files';
import type { layoutService } from '@/lib/panes';

import { expect, test } from './support/fixtures';
import type { TestHost } from './support/harness';

const W1 = '22222222-2222-4222-8222-222222222222';

interface FilesWindow {
  vellarisTest: { files: typeof Files };
}

/** Runs `body` with the page's file service; `arg` is passed through. */
function withFiles<A, R>(
  page: Page,
  body: (files: typeof Files, arg: A) => R | Promise<R>,
  arg: A,
) {
  return page.evaluate(
    ({ source, arg }) => {
      const files = (window as unknown as FilesWindow).vellarisTest.files;
      return (new Function(`return (${source})`)() as typeof body)(files, arg as A);
    },
    { source: body.toString(), arg },
  ) as Promise<R>;
}

/** Opens the workspace's notes page and waits until the file service knows the workspace. */
async function openWorkspace(
  host: TestHost,
  page: (path: string) => Promise<Page>,
  files: Record<string, string> = {},
): Promise<{ page: Page; root: string }> {
  host.seedWorkspaces([{ uuid: W1, name: 'Files', files }]);
  const opened = await page(`/workspace/${W1}/notes`);
  await expect
    .poll(
      () =>
        withFiles(
          opened,
          (files) => {
            try {
              return files.currentFileWorkspace().uuid;
            } catch {
              return null;
            }
          },
          null,
        ),
      { timeout: 30_000 },
    )
    .toBe(W1);
  return { page: opened, root: host.workspacePath(W1) };
}

/** The texts of the error notices in the page's toaster. */
const errorNotices = (page: Page) =>
  page.locator('[data-sonner-toast][data-type="error"] [data-title]').allTextContents();

interface StoredTab {
  paneId: string;
  fileId: string | null;
  title: string;
}

/** The workspace's stored tabs, read past the layout service's cache. */
function storedTabs(page: Page): Promise<StoredTab[]> {
  return page.evaluate(async (ws) => {
    const db = (
      window as unknown as {
        vellarisTest: {
          db: { workspaceDatabase(u: string): { tabs: { toArray(): Promise<StoredTab[]> } } };
        };
      }
    ).vellarisTest.db.workspaceDatabase(ws);
    return (await db.tabs.toArray()).map(({ paneId, fileId, title }) => ({
      paneId,
      fileId,
      title,
    }));
  }, W1);
}

/** The labels of every tab the page shows, in document order. */
const shownTabs = (page: Page) =>
  page.locator('[data-testid="tab-strip"] [role="tab"]').allTextContents();

const read = (root: string, id: string) => readFileSync(join(root, id), 'utf8');

async function calledSince(host: TestHost, mark: number, name: string): Promise<number> {
  return (await host.recorded(mark)).filter((call) => call.call === name).length;
}

describe('the file service', () => {
  test('each creator names the next free note', async ({ host, page }) => {
    const { page: p, root } = await openWorkspace(host, page);
    const names = await withFiles(
      p,
      async (files) => {
        const ids: string[] = [];
        for (let round = 0; round < 2; round += 1) {
          for (const made of [
            await files.createNote(),
            await files.createTemplate(),
            await files.createFolder(),
            await files.createNoteWithContent('Ideas.md', '# Ideas'),
          ]) {
            if (!made.ok) throw new Error(made.error);
            ids.push(Array.isArray(made.value) ? made.value[0].id : made.value.id);
          }
        }
        return ids;
      },
      null,
    );
    expect(names).toEqual([
      'Untitled.md',
      '.templates/Template.md',
      'New Folder',
      'Ideas.md',
      'Untitled 1.md',
      '.templates/Template 1.md',
      'New Folder 1',
      'Ideas 1.md',
    ]);
    for (const id of names) expect(existsSync(join(root, id)), id).toBe(true);
    // The last new folder is put into renaming through the route's query
    // (whose values the router writes as JSON where they would read as other types),
    // which the notes tree takes: its row edits the name, and the query is gone.
    const search = () =>
      Object.fromEntries(
        [...new URL(p.url()).searchParams].map(([key, value]) => {
          try {
            return [key, JSON.parse(value) as unknown];
          } catch {
            return [key, value];
          }
        }),
      );
    const name = p.locator('[role="treeitem"][data-id="New Folder 1"]').getByRole('textbox');
    await name.waitFor({ timeout: 20_000 });
    expect(await name.inputValue()).toBe('New Folder 1');
    await expect.poll(search).not.toHaveProperty('folderId');
    expect(search()).not.toHaveProperty('rename');
    const stored = await p.evaluate(
      (ws) =>
        (
          window as unknown as {
            vellarisTest: {
              db: {
                workspaceDatabase(u: string): {
                  file: { toCollection(): { primaryKeys(): Promise<string[]> } };
                };
              };
            };
          }
        ).vellarisTest.db
          .workspaceDatabase(ws)
          .file.toCollection()
          .primaryKeys(),
      W1,
    );
    // The folder watcher may also have reported the `.templates` folder the first template made.
    expect([...stored].filter((id) => id !== '.templates').sort()).toEqual([...names].sort());
  });

  test('renaming a note rewrites the links to it in other notes, body and frontmatter', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openWorkspace(host, page, {
      'Projects/Plan.md': '# Goals\n\nShip it.\n',
      'Log.md': 'See [[Projects/Plan#Goals|see]] and [[Projects/Plan]].\n',
      'Meta.md': '---\nrelated: "[[Projects/Plan]]"\n---\n\nUnrelated [[Projects/Planning]].\n',
      'Other.md': 'No links here.\n',
    });
    const mark = await host.mark();
    const same = await withFiles(
      p,
      (files) => files.renameFile('Projects/Plan.md', 'Plan.md'),
      null,
    );
    expect(same).toEqual({ ok: true, value: null });
    expect(await calledSince(host, mark, 'rename_file')).toBe(0);

    const renamed = await withFiles(
      p,
      (files) => files.renameFile('Projects/Plan.md', 'Roadmap.md'),
      null,
    );
    expect(renamed).toMatchObject({ ok: true, value: { id: 'Projects/Roadmap.md' } });
    expect(existsSync(join(root, 'Projects/Plan.md'))).toBe(false);
    expect(read(root, 'Projects/Roadmap.md')).toBe('# Goals\n\nShip it.\n');
    expect(read(root, 'Log.md')).toBe(
      'See [[Projects/Roadmap#Goals|see]] and [[Projects/Roadmap]].\n',
    );
    // Byte for byte: a rewrite adds no blank line under the frontmatter.
    expect(read(root, 'Meta.md')).toBe(
      '---\nrelated: "[[Projects/Roadmap]]"\n---\n\nUnrelated [[Projects/Planning]].\n',
    );
    expect(read(root, 'Other.md')).toBe('No links here.\n');

    // The folder's rename and moves carry the links along.
    const folder = await withFiles(p, (files) => files.renameFolder('Projects', 'Work'), null);
    expect(folder.ok && folder.value?.[0].id).toBe('Work');
    expect(read(root, 'Log.md')).toBe('See [[Work/Roadmap#Goals|see]] and [[Work/Roadmap]].\n');
    const moved = await withFiles(p, (files) => files.moveFile('Work/Roadmap.md', ''), null);
    expect(moved.ok && moved.value?.[0].id).toBe('Roadmap.md');
    expect(read(root, 'Log.md')).toBe('See [[Roadmap#Goals|see]] and [[Roadmap]].\n');
    expect(read(root, 'Meta.md')).toContain('related: "[[Roadmap]]"');
    const movedFolder = await withFiles(p, (files) => files.moveFolder('Work', 'Archive'), null);
    expect(movedFolder).toMatchObject({ ok: false });
    expect(existsSync(join(root, 'Work'))).toBe(true);
  });

  test('a folder is never moved into its own child', async ({ host, page }) => {
    const { page: p, root } = await openWorkspace(host, page, {
      'X/Y/note.md': 'x',
    });
    const mark = await host.mark();
    const outcome = await withFiles(p, (files) => files.moveFolder('X', 'X/Y'), null);
    expect(outcome).toEqual({ ok: false, error: 'Cannot move a folder into its own child folder' });
    expect(await calledSince(host, mark, 'move_folder')).toBe(0);
    expect(existsSync(join(root, 'X/Y/note.md'))).toBe(true);
    await expect
      .poll(() => errorNotices(p), { timeout: 20_000 })
      .toContain('Cannot move a folder into its own child folder');
  });

  test("a deleted note's tabs close, a renamed note's tab follows it, and failures show as notices", async ({
    host,
    page,
  }) => {
    const { page: p } = await openWorkspace(host, page, {
      'Old.md': 'bye\n',
      'Plan.md': '# Plan\n',
      'Taken.md': 'here first\n',
    });
    await p.getByTestId('pane-layout').waitFor({ timeout: 20_000 });
    // Old.md open twice, in two panes, beside Plan.md.
    await p.evaluate(async (ws) => {
      const { panes } = (window as unknown as { vellarisTest: { panes: typeof layoutService } })
        .vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      const root = layout!.rootPaneId;
      await panes.createOrActivateTab(ws, root, { fileId: 'Plan.md', category: 'notes' });
      const { tab } = await panes.createOrActivateTab(ws, root, {
        fileId: 'Old.md',
        category: 'notes',
      });
      await panes.splitPane(ws, {
        paneId: root,
        direction: 'horizontal',
        tabOperation: { type: 'duplicate', sourceTab: tab },
      });
    }, W1);
    await expect.poll(() => shownTabs(p), { timeout: 20_000 }).toEqual(['Plan', 'Old', 'Old']);
    expect(new Set((await storedTabs(p)).map((tab) => tab.paneId)).size).toBe(2);

    expect(await withFiles(p, (files) => files.deleteFile('Old.md'), null)).toEqual({
      ok: true,
      value: null,
    });
    await expect.poll(() => shownTabs(p), { timeout: 20_000 }).toEqual(['Plan']);
    expect((await storedTabs(p)).map((tab) => tab.fileId)).toEqual(['Plan.md']);

    await withFiles(p, (files) => files.renameFile('Plan.md', 'Roadmap.md'), null);
    await expect.poll(() => shownTabs(p), { timeout: 20_000 }).toEqual(['Roadmap']);
    expect((await storedTabs(p)).map((tab) => [tab.fileId, tab.title])).toEqual([
      ['Roadmap.md', 'Roadmap'],
    ]);

    // The back end refuses to rename onto an existing note: its text follows the notice's.
    const refused = await withFiles(p, (files) => files.renameFile('Roadmap.md', 'Taken.md'), null);
    expect(refused.ok).toBe(false);
    const text = refused.ok ? '' : refused.error;
    expect(text).toMatch(/^Failed to rename file - ./);
    await expect.poll(() => errorNotices(p), { timeout: 20_000 }).toContain(text);
    expect(await shownTabs(p)).toEqual(['Roadmap']);
  });

  test('a save that renames a heading follows it into the links of other notes', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openWorkspace(host, page, {
      'Plan.md': '# Goals\n\nShip it.\n',
      'Log.md': 'See [[Plan#Goals]] and [[Plan#Other]].\n',
    });
    const saved = await withFiles(
      p,
      (files) => files.saveNote('Plan.md', '# Aims\n\nShip it.\n'),
      null,
    );
    expect(saved).toEqual({ markdown: '# Aims\n\nShip it.\n', frontmatter: null });
    expect(read(root, 'Plan.md')).toBe('# Aims\n\nShip it.\n');
    expect(read(root, 'Log.md')).toBe('See [[Plan#Aims]] and [[Plan#Other]].\n');
  });

  test("an inbox note's save refreshes updated_at and keeps the rest", async ({ host, page }) => {
    const { page: p, root } = await openWorkspace(host, page, {
      '.vellaris/inbox/INB-1.md':
        '---\ndone: false\nupdated_at: 2020-01-01T00:00:00.000Z\n---\n\nCall Bob\n',
    });
    const before = Date.now();
    await withFiles(
      p,
      (files) =>
        files.saveNote('.vellaris/inbox/INB-1.md', 'Call Bob today\n', {
          frontmatter: 'done: false\nupdated_at: 2020-01-01T00:00:00.000Z',
        }),
      null,
    );
    const text = read(root, '.vellaris/inbox/INB-1.md');
    const match = /^---\ndone: false\nupdated_at: (\S+)\n---\n\nCall Bob today\n$/.exec(text);
    expect(match, text).not.toBeNull();
    expect(Date.parse(match![1]!)).toBeGreaterThanOrEqual(before - 1000);
  });

  test('deleting through the dialog puts the note in the Trash', async ({ host, page }) => {
    const { page: p, root } = await openWorkspace(host, page, { 'Old note.md': 'bye\n' });
    await withFiles(p, (files) => files.requestDelete('Old note.md'), null);
    const dialog = p.getByRole('alertdialog');
    await dialog.waitFor({ timeout: 20_000 });
    expect(await dialog.getByRole('heading').textContent()).toBe('Delete Old note note?');
    expect(await dialog.locator('p').textContent()).toBe(
      'Are you sure you want to delete this file? This action cannot be undone.',
    );
    await dialog.getByRole('button', { name: 'Yes, Delete' }).click();
    await expect.poll(() => existsSync(join(root, 'Old note.md')), { timeout: 20_000 }).toBe(false);
    await dialog.waitFor({ state: 'detached' });
    expect(readdirSync(join(host.trashDir, 'files'))).toContain('Old note.md');
  });

  test('dropping the same three Markdown files twice within 500 ms imports them once', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openWorkspace(host, page, { 'Inbox/.keep': '' });
    const outcomes = await withFiles(
      p,
      async (files) => {
        const transfer = new DataTransfer();
        for (const name of ['one.md', 'two.md', 'three.md']) {
          transfer.items.add(new File([`# ${name}\n`], name, { type: 'text/markdown' }));
        }
        const dropped = Array.from(transfer.files);
        return Promise.all([
          files.importDroppedMarkdown(dropped, 'Inbox'),
          files.importDroppedMarkdown(dropped, 'Inbox'),
        ]);
      },
      null,
    );
    expect(outcomes.map((outcome) => outcome.handled)).toEqual([true, false]);
    expect(readdirSync(join(root, 'Inbox')).sort()).toEqual([
      '.keep',
      'one.md',
      'three.md',
      'two.md',
    ]);
    expect(read(root, 'Inbox/two.md')).toBe('# two.md\n');
  });

  test('a dropped file of an unknown extension shows the banner; an allowed one is stored', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openWorkspace(host, page);
    const dropped = await withFiles(
      p,
      (files) =>
        files.storeDroppedFiles([
          new File(['%PDF-1.4'], 'Report.pdf'),
          new File(['?'], 'strange.XYZ'),
          new File(['png'], 'photo.png'),
        ]),
      null,
    );
    expect(dropped.links).toEqual(['Report.pdf']);
    expect(dropped.media).toHaveLength(1);
    expect(read(root, '.files/Report.pdf')).toBe('%PDF-1.4');
    const banner = p.getByTestId('unsupported-file-banner');
    await banner.waitFor({ timeout: 20_000 });
    expect(await banner.textContent()).toContain('Unsupported file extension');
    expect(await banner.locator('code').textContent()).toBe('xyz');
  });
});
