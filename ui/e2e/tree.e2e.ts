// The notes tree in real Chromium against the real back end: rows, the
// filter, rename messages, moves by picker and by drag, bulk deletion, folder
// configurations on disk, copies to another workspace and dropped files.
import { existsSync, readFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import type { TestHost, WorkspaceSeed } from './support/harness';

const W1 = '33333333-3333-4333-8333-333333333333';
const W2 = '44444444-4444-4444-8444-444444444444';

interface Row {
  id: string;
  name: string;
  file_type: string;
  category: string;
}

/** The `file` rows of these files and of the folders above them, as the back end lists them. */
function rowsOf(ids: readonly string[]): Row[] {
  const rows = new Map<string, Row>();
  for (const id of ids) {
    const parts = id.split('/');
    parts.forEach((name, at) => {
      const path = parts.slice(0, at + 1).join('/');
      const folder = at < parts.length - 1;
      if (name === '.keep') return; // only keeps its folder on disk
      rows.set(path, {
        id: path,
        name,
        file_type: folder ? 'directory' : 'file',
        category: 'notes',
      });
    });
  }
  return [...rows.values()];
}

/**
 * Opens the workspace's notes page with these files on disk and their rows in
 * the workspace database (as the watcher's synchronisation would leave them);
 * `modified` gives the files their modification times (ms), on disk and in the `ts` rows.
 */
async function openTree(
  host: TestHost,
  page: (path: string) => Promise<Page>,
  files: Record<string, string>,
  modified: Record<string, number> = {},
  extra: WorkspaceSeed[] = [],
): Promise<{ page: Page; root: string }> {
  host.seedWorkspaces([{ uuid: W1, name: 'Tree', files }, ...extra]);
  // The window's synchronisation stores the times it reads on disk, so the disk holds them.
  for (const [id, at] of Object.entries(modified)) {
    utimesSync(join(host.workspacePath(W1), id), at / 1000, at / 1000);
  }
  const p = await page(`/workspace/${W1}/notes`);
  // Tall enough that the sidebar's other sections (pinned, recents, templates,
  // calendar) leave every row of these small trees in view for dragging.
  await p.setViewportSize({ width: 1280, height: 1200 });
  await p.evaluate(
    async ({ ws, rows, modified }) => {
      interface Table {
        bulkPut(rows: unknown[]): Promise<unknown>;
      }
      const { vellarisTest } = window as unknown as {
        vellarisTest: { db: { workspaceDatabase(u: string): { file: Table; ts: Table } } };
      };
      const db = vellarisTest.db.workspaceDatabase(ws);
      await db.file.bulkPut(rows);
      await db.ts.bulkPut(
        Object.entries(modified).map(([id, at]) => ({ id, created: at, modified: at })),
      );
    },
    { ws: W1, rows: rowsOf(Object.keys(files)), modified },
  );
  await p.getByRole('tree', { name: 'Notes' }).waitFor({ timeout: 30_000 });
  return { page: p, root: host.workspacePath(W1) };
}

const tree = (p: Page) => p.getByRole('tree', { name: 'Notes' });
const row = (p: Page, id: string): Locator => tree(p).locator(`[role="treeitem"][data-id="${id}"]`);
const shownIds = (p: Page) =>
  tree(p)
    .locator('[role="treeitem"]')
    .evaluateAll((items) => items.map((item) => item.getAttribute('data-id')));

async function menuAt(p: Page, id: string, ...labels: string[]) {
  await row(p, id).click({ button: 'right' });
  for (const label of labels) {
    await p
      .getByRole('menu')
      .last()
      .getByRole('menuitem', { name: label, exact: true })
      .or(p.getByRole('menu').last().getByRole('menuitemcheckbox', { name: label, exact: true }))
      .click();
  }
}

/** The labels of the row's context menu (closed again). */
async function menuLabels(p: Page, id: string): Promise<string[]> {
  await row(p, id).click({ button: 'right' });
  await p.getByRole('menu').waitFor();
  const labels = await p.getByRole('menu').last().locator('[role^="menuitem"]').allTextContents();
  await p.keyboard.press('Escape');
  await p.getByRole('menu').waitFor({ state: 'detached' });
  return labels;
}

const exists = (root: string, id: string) => existsSync(join(root, id));

describe('the notes tree', () => {
  test('rows sort and filter; rename refuses bad and taken names, also a case-only one', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openTree(host, page, {
      'Note 10.md': '',
      'Note 2.md': '',
      'Projects/Plan.md': '',
      'Projects/plan.md': '',
      'Projects/Other.md': '',
    });
    await expect
      .poll(() => shownIds(p), { timeout: 20_000 })
      .toEqual(['Projects', 'Note 2.md', 'Note 10.md']);
    expect(await row(p, 'Projects').textContent()).toBe('Projects3');

    await row(p, 'Projects').click();
    await expect.poll(() => shownIds(p)).toHaveLength(6);

    // "/" opens the filter; hyphens and spaces do not count.
    await tree(p).press('/');
    const filter = p.getByPlaceholder('Filter notes...');
    await filter.fill('note-1');
    await expect.poll(() => shownIds(p)).toEqual(['Note 10.md']);
    await filter.fill('nothing here');
    await tree(p).getByText('No matching notes').waitFor();
    await filter.press('Escape');
    await expect.poll(() => shownIds(p)).toHaveLength(6);

    const rename = async (id: string, name: string) => {
      await row(p, id).click({ modifiers: ['Control'] });
      await tree(p).press('Enter');
      const input = row(p, id).getByRole('textbox', { name: 'Name' });
      await input.fill(name);
      await input.press('Enter');
    };
    const message = () => row(p, 'Projects/Other.md').getByRole('alert').textContent();
    await rename('Projects/Other.md', 'a/b');
    expect(await message()).toBe(
      'Input contains invalid characters. Please choose a different name.',
    );
    await row(p, 'Projects/Other.md').getByRole('textbox').fill(' lead');
    await row(p, 'Projects/Other.md').getByRole('textbox').press('Enter');
    expect(await message()).toBe(
      'Input contains invalid characters. Please choose a different name.',
    );
    await row(p, 'Projects/Other.md').getByRole('textbox').fill('Plan');
    await row(p, 'Projects/Other.md').getByRole('textbox').press('Enter');
    await expect
      .poll(message)
      .toBe(
        'A note called Plan.md already exists in this directory. Please choose a different name.',
      );
    expect(await row(p, 'Projects/Other.md').getByRole('alert').locator('b').textContent()).toBe(
      'Plan.md',
    );
    await row(p, 'Projects/Other.md').getByRole('textbox').press('Escape');

    // Plan.md → plan: another file on this file system, and it is there.
    await rename('Projects/Plan.md', 'plan');
    await expect
      .poll(() => row(p, 'Projects/Plan.md').getByRole('alert').textContent())
      .toBe(
        'A note called plan.md already exists in this directory. Please choose a different name.',
      );
    await row(p, 'Projects/Plan.md').getByRole('textbox').press('Escape');
    expect(readFileSync(join(root, 'Projects/Plan.md'), 'utf8')).toBe('');

    await rename('Projects', 'Work');
    await expect.poll(() => exists(root, 'Work/Other.md'), { timeout: 20_000 }).toBe(true);
    await rename('Work/Other.md', 'Roadmap');
    await expect.poll(() => exists(root, 'Work/Roadmap.md'), { timeout: 20_000 }).toBe(true);
    await expect.poll(() => shownIds(p)).toContain('Work/Roadmap.md');
  });

  test('moves by the picker and by dragging; a bulk delete asks first', async ({ host, page }) => {
    const { page: p, root } = await openTree(host, page, {
      'A/x.md': '',
      'B/y.md': '',
      'z.md': '',
      'w.md': '',
      'v.md': '',
    });
    await row(p, 'z.md').waitFor({ timeout: 20_000 });
    await menuAt(p, 'z.md', 'Move to Different Folder');
    const picker = p.getByRole('dialog', { name: 'Move to Different Folder' });
    expect(await picker.getByRole('button').allTextContents()).toEqual(['A', 'B']);
    await picker.getByRole('button', { name: 'A', exact: true }).click();
    await expect.poll(() => exists(root, 'A/z.md'), { timeout: 20_000 }).toBe(true);
    expect(exists(root, 'z.md')).toBe(false);

    await row(p, 'B').dragTo(row(p, 'A'));
    await expect.poll(() => exists(root, 'A/B/y.md'), { timeout: 20_000 }).toBe(true);
    await expect
      .poll(() => shownIds(p), { timeout: 20_000 })
      .toEqual(['A', 'A/B', 'A/x.md', 'A/z.md', 'v.md', 'w.md']);

    await row(p, 'w.md').click({ modifiers: ['Control'] });
    await row(p, 'v.md').click({ modifiers: ['Control'] });
    const toolbar = p.getByRole('toolbar', { name: 'Selection' });
    expect(await toolbar.locator('span').first().textContent()).toBe('2 items');
    await toolbar.getByRole('button', { name: 'Delete' }).click();
    const confirm = p.getByRole('alertdialog', { name: 'Delete 2 selected items?' });
    await confirm
      .getByText('Selected folders and notes will be deleted. This action cannot be undone.')
      .waitFor();
    await confirm.getByRole('button', { name: 'Yes, Delete' }).click();
    await expect
      .poll(() => [exists(root, 'w.md'), exists(root, 'v.md')], { timeout: 20_000 })
      .toEqual([false, false]);
  });

  test('a folder sort is written to config.json and sorts below; an empty unpin deletes it', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openTree(
      host,
      page,
      { 'F/a.md': '', 'F/b.md': '', 'F/S/c.md': '', 'F/S/d.md': '', 'G/n.md': '' },
      { 'F/a.md': 2000, 'F/b.md': 1000, 'F/S/c.md': 2000, 'F/S/d.md': 1000 },
    );
    await row(p, 'F').click();
    await row(p, 'F/S').click();
    await expect
      .poll(() => shownIds(p))
      .toEqual(['F', 'F/S', 'F/S/c.md', 'F/S/d.md', 'F/a.md', 'F/b.md', 'G']);
    await menuAt(p, 'F', 'Sort by', 'Modified At (old to new)');
    const config = join(root, 'F', 'config.json');
    await expect.poll(() => exists(root, 'F/config.json'), { timeout: 20_000 }).toBe(true);
    expect(JSON.parse(readFileSync(config, 'utf8'))).toEqual({
      pinned: false,
      sort_method: 'modified_at',
    });
    await expect
      .poll(() => shownIds(p), { timeout: 20_000 })
      .toEqual(['F', 'F/S', 'F/S/d.md', 'F/S/c.md', 'F/b.md', 'F/a.md', 'G']);

    await menuAt(p, 'G', 'Pin Folder');
    await expect.poll(() => exists(root, 'G/config.json'), { timeout: 20_000 }).toBe(true);
    await expect.poll(() => menuLabels(p, 'G'), { timeout: 20_000 }).toContain('Unpin Folder');
    await menuAt(p, 'G', 'Unpin Folder');
    await expect.poll(() => exists(root, 'G/config.json'), { timeout: 20_000 }).toBe(false);
    await menuAt(p, 'F', 'Pin Folder');
    await expect
      .poll(() => JSON.parse(readFileSync(config, 'utf8')) as unknown, { timeout: 20_000 })
      .toEqual({ pinned: true, sort_method: 'modified_at' });
    await expect.poll(() => menuLabels(p, 'F'), { timeout: 20_000 }).toContain('Unpin Folder');
    await menuAt(p, 'F', 'Unpin Folder');
    await expect
      .poll(() => JSON.parse(readFileSync(config, 'utf8')) as unknown, { timeout: 20_000 })
      .toEqual({ pinned: false, sort_method: 'modified_at' });
  });

  test('a note copies into another workspace; Markdown files dropped from outside are imported', async ({
    host,
    page,
  }) => {
    const { page: p, root } = await openTree(
      host,
      page,
      { 'Plan.md': '# Plan\n', 'Inbox/.keep': '' },
      {},
      [{ uuid: W2, name: 'Second', files: { 'Old.md': '' } }],
    );
    await menuAt(p, 'Plan.md', 'Copy to Different Workspace', 'Second');
    await expect
      .poll(() => exists(host.workspacePath(W2), 'Plan.md'), { timeout: 20_000 })
      .toBe(true);
    expect(readFileSync(join(host.workspacePath(W2), 'Plan.md'), 'utf8')).toBe('# Plan\n');
    await p.getByText('Copied to Second').waitFor({ timeout: 20_000 });

    await row(p, 'Inbox').waitFor({ timeout: 20_000 });
    await row(p, 'Inbox').evaluate((target) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['# Dropped\n'], 'Dropped.MD', { type: 'text/markdown' }));
      transfer.items.add(new File(['binary'], 'photo.png', { type: 'image/png' }));
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      }
    });
    await expect.poll(() => exists(root, 'Inbox/Dropped.md'), { timeout: 20_000 }).toBe(true);
    expect(readFileSync(join(root, 'Inbox/Dropped.md'), 'utf8')).toBe('# Dropped\n');
    expect(exists(root, 'Inbox/photo.png')).toBe(false);
  });
});
