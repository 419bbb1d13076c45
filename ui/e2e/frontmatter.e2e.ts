// Frontmatter in real Chromium against the real back end: updates of one
// note queue up, the raw editor saves valid YAML and refuses the rest, pins
// travel between windows and a locked note cannot be typed into.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Frontmatter from '@/lib/frontmatter';
import type * as Panes from '@/lib/panes';
import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';

import { expect, test } from './support/fixtures';
import { dispatch } from './support/harness';
import { openNoteTab } from './support/notes';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };

interface TestHandles {
  frontmatter: typeof Frontmatter;
  panes: typeof Panes.layoutService;
  db: {
    workspaceDatabase(uuid: string): { file: { bulkPut(rows: unknown[]): Promise<unknown> } };
  };
}

function inPage<A, R>(page: Page, body: (t: TestHandles, arg: A) => R | Promise<R>, arg: A) {
  return page.evaluate(
    ({ source, arg }) => {
      const handles = (window as unknown as { vellarisTest: TestHandles }).vellarisTest;
      return (new Function(`return (${source})`)() as typeof body)(handles, arg as A);
    },
    { source: body.toString(), arg },
  ) as Promise<R>;
}

/** Opens the workspace with these notes on disk and their rows in the database. */
async function openWorkspace(
  open: (path: string, label?: string) => Promise<Page>,
  label = 'main',
): Promise<Page> {
  const page = await open(`/workspace/${W1}/notes`, label);
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.getByTestId('pane-layout').waitFor(WAIT);
  await page.getByRole('tree', { name: 'Notes' }).waitFor(WAIT);
  return page;
}

async function putRows(page: Page, ids: string[]) {
  await inPage(
    page,
    (t, { ws, ids }) =>
      t.db
        .workspaceDatabase(ws)
        .file.bulkPut(ids.map((id) => ({ id, name: id, file_type: 'file', category: 'notes' }))),
    { ws: W1, ids },
  );
}

async function openNote(page: Page, fileId: string): Promise<number> {
  const id = await openNoteTab(page, W1, fileId);
  await page
    .locator(`#editor-scroll-${id}[data-note-id="${fileId}"][data-content-applied]`)
    .waitFor(WAIT);
  return id;
}

describe('frontmatter', () => {
  test('two property updates of one note issued back to back both land in the file', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'Fm', files: { 'a.md': '---\ntitle: A\n---\n\nBody\n' } },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(open);
    await inPage(
      page,
      async (t, { ws, root }) => {
        const update = (data: Record<string, unknown>) =>
          t.frontmatter.updateFrontmatter({
            workspaceId: ws,
            noteId: 'a.md',
            workspacePath: root,
            customExtensions: [],
            data,
          });
        await Promise.all([update({ status: 'open' }), update({ priority: 'high' })]);
      },
      { ws: W1, root: host.workspacePath(W1) },
    );
    expect(readFileSync(file, 'utf8')).toBe(
      '---\ntitle: A\nstatus: open\npriority: high\n---\n\nBody\n',
    );
  });

  test('the raw editor saves after the pause and on blur, and refuses YAML that does not parse', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'Fm', files: { 'a.md': '---\ntitle: A\n---\n\nBody\n' } },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(open);
    await dispatch(
      page,
      UPDATE_WORKSPACE_SETTINGS({ uuid: W1, settings: { editor: { showRawFrontmatter: true } } }),
    );
    const tab = await openNote(page, 'a.md');
    const raw = page.getByRole('textbox', { name: 'Raw frontmatter' });
    await expect.poll(() => raw.inputValue(), WAIT).toBe('title: A');
    await expect.poll(() => raw.isEnabled(), WAIT).toBe(true);

    // The pause.
    await raw.click();
    await page.keyboard.press('End');
    await page.keyboard.type('\nstatus: open');
    const typed = Date.now();
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('---\ntitle: A\nstatus: open\n---\n\nBody\n');
    expect(Date.now() - typed).toBeGreaterThanOrEqual(400);

    // Leaving the area saves at once.
    await page.keyboard.type('\nowner: me');
    await page.locator(`#editor-${tab}`).click();
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('---\ntitle: A\nstatus: open\nowner: me\n---\n\nBody\n');

    // Broken YAML: its place is shown and nothing of it is written, even when the body saves.
    await raw.fill('a: [1');
    await expect
      .poll(() => page.getByRole('alert').textContent(), WAIT)
      .toMatch(/ \(line \d+, column \d+\)$/);
    expect(await raw.getAttribute('aria-invalid')).toBe('true');
    await page.locator(`#editor-${tab}`).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' more');
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('---\ntitle: A\nstatus: open\nowner: me\n---\n\nBody more\n');

    await raw.fill('- a');
    await expect
      .poll(() => page.getByRole('alert').textContent(), WAIT)
      .toBe('Frontmatter must be a YAML object.');
  });

  test('a note pinned in a second window shows in the first window’s Pinned section', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Fm', files: { 'a.md': 'A\n', 'b.md': 'B\n' } }]);
    const first = await openWorkspace(open);
    await putRows(first, ['a.md', 'b.md']);
    const second = await openWorkspace(open, `ws-${W1}`);
    const pinned = (page: Page) =>
      page.getByRole('region', { name: 'Pinned' }).locator('[role="treeitem"][data-id="b.md"]');

    const row = second
      .getByRole('tree', { name: 'Notes' })
      .locator('[role="treeitem"][data-id="b.md"]');
    await row.click({ button: 'right' });
    await second.getByRole('menuitem', { name: 'Pin Note', exact: true }).click();
    await expect
      .poll(() => readFileSync(join(host.workspacePath(W1), 'b.md'), 'utf8'), WAIT)
      .toBe('---\npinned: true\n---\n\nB\n');
    await pinned(first).waitFor(WAIT);
    await pinned(second).waitFor(WAIT);

    await row.click({ button: 'right' });
    await second.getByRole('menuitem', { name: 'Unpin Note', exact: true }).click();
    await pinned(first).waitFor({ state: 'detached', timeout: 30_000 });
  });

  test('a locked note’s editor does not take typing', async ({ host, page: open }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'Fm', files: { 'a.md': '---\nlocked: true\n---\n\nFixed\n' } },
    ]);
    const page = await openWorkspace(open);
    const tab = await openNote(page, 'a.md');
    const editor = page.locator(`#editor-${tab}`);
    await expect.poll(() => editor.getAttribute('contenteditable'), WAIT).toBe('false');
    await editor.click();
    await page.keyboard.type('typed');
    expect(await editor.textContent()).toBe('Fixed');
  });

  test('a template offers its variables after "{{", and a note made from it has them filled in', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Fm',
        files: {
          '.templates/Meeting.md': '---\nkind: meeting\non: "{{title}}"\n---\n\n# {{title}}\n- \n',
        },
      },
    ]);
    const page = await openWorkspace(open);
    const tab = await openNote(page, '.templates/Meeting.md');
    const editor = page.locator(`#editor-${tab}`);
    await editor.locator('h1').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' {{');
    const menu = page.getByRole('listbox', { name: 'Template variables' });
    await menu.waitFor(WAIT);
    expect(await menu.getByRole('option').allTextContents()).toEqual([
      "{{title}}Current note's title",
      '{{date}}Current date (yyyy-MM-dd)',
      '{{date:FORMAT}}Date with custom format',
      '{{time}}Current time (HH:mm)',
      '{{time:FORMAT}}Time with custom format',
    ]);
    await page.keyboard.type('tim');
    await expect.poll(() => menu.getByRole('option').count(), WAIT).toBe(2);
    await page.keyboard.press('Enter');
    // The heading's text, without its collapse chevron.
    const headingText = () =>
      editor.locator('h1').evaluate((heading) =>
        Array.from(heading.childNodes)
          .filter((node) => !(node instanceof HTMLElement && node.matches('.heading-chevron')))
          .map((node) => node.textContent)
          .join(''),
      );
    await expect.poll(headingText, WAIT).toBe('{{title}} {{time}}');

    const id = await inPage(
      page,
      (t) => t.frontmatter.createNoteFromTemplate('.templates/Meeting.md'),
      null,
    );
    expect(id).not.toBeNull();
    const title = id!.replace(/^.*\//, '').replace(/\.md$/, '');
    expect(readFileSync(join(host.workspacePath(W1), id!), 'utf8')).toBe(
      `---\nkind: meeting\non: "${title}"\n---\n\n# ${title}\n- \u200b\n`,
    );
  });
});
