// Tasks and external links in real Chromium against the real back end, on a
// fixed clock: a typed task marker in a bullet, moving a task with its
// subtasks to today's note and undoing it, an undo refused once the
// destination changed on disk, and a link card made with Alt+click whose
// page the back end will not fetch.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab, waitForWorkspace } from './support/notes';

const W1 = '66666666-6666-4666-8666-666666666666';
const WAIT = { timeout: 30_000, interval: 50 };
/** Monday 4 January 2027, mid-morning. */
const NOW = new Date(2027, 0, 4, 10, 30);
const TODAY = 'Daily/2027-01-04.md';

interface TagsWindow {
  vellarisTest: {
    db: {
      workspaceDatabase(uuid: string): { metadata: { bulkPut(rows: unknown[]): Promise<unknown> } };
    };
  };
}

async function called(host: TestHost, call: string) {
  return (await host.recorded(0)).filter((each) => each.call === call && each.window === 'main');
}

/** The workspace seeded with `files`, opened on the fixed clock, and `note` in a tab. */
async function openNote(
  host: TestHost,
  open: (path: string) => Promise<Page>,
  files: Record<string, string>,
  note: string,
) {
  host.seedWorkspaces([{ uuid: W1, name: 'Tasks', files }]);
  const page = await open(`/workspace/${W1}/notes`);
  await page.clock.setFixedTime(NOW);
  await page.reload();
  await waitForWorkspace(host, page);
  const tab = await openNoteTab(page, W1, note);
  const editor = noteEditor(page, tab, note);
  await editor.waitFor(WAIT);
  return { page, editor, root: host.workspacePath(W1) };
}

const read = (root: string, id: string) => readFileSync(join(root, id), 'utf8');

/** Selects from the start of the task "parent" to the end of its last subtask. */
async function selectParentTask(page: Page, editor: ReturnType<Page['locator']>) {
  await editor.locator('p', { hasText: /^parent$/ }).click();
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+End');
}

const PLAN = '- [ ] parent\n  - [ ] a\n  - [ ] b\n- [ ] other\n';
const DAY = '---\ntitle: Monday\n---\n\nmorning\n';
const MOVED = `${DAY}\n[[Plan]]\n\n- [ ] parent\n  - [ ] a\n  - [ ] b\n`;

describe('tasks', () => {
  test('"[x] " typed in a bullet list makes a checked task', async ({ host, page: open }) => {
    const { page, editor, root } = await openNote(
      host,
      open,
      { 'a.md': '- first\n- done\n' },
      'a.md',
    );
    await editor.locator('p', { hasText: 'done' }).click();
    await page.keyboard.press('Home');
    await page.keyboard.type('[x] ');
    await expect.poll(() => read(root, 'a.md'), WAIT).toBe('- first\n\n* [x] done\n');
    await expect
      .poll(() => editor.locator('li[data-checked="true"]').textContent(), WAIT)
      .toBe('done');
  });

  test('a task with two subtasks moves to today below a link to its note, and Undo restores both files', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(
      host,
      open,
      { 'Plan.md': PLAN, [TODAY]: DAY },
      'Plan.md',
    );
    await selectParentTask(page, editor);
    const menu = page.getByTestId('task-move-menu');
    await menu.getByRole('button', { name: 'Today' }).click();
    await expect.poll(() => read(root, TODAY), WAIT).toBe(MOVED);
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe('- [ ] other\n');
    const moved = page.locator('[data-sonner-toast]', {
      hasText: '3 tasks moved to Monday, January 4',
    });
    await moved.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(() => read(root, TODAY), WAIT).toBe(DAY);
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe(PLAN);
  });

  test('the floating toolbar names the selected tasks and moves them to the date chosen', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(host, open, { 'Plan.md': PLAN }, 'Plan.md');
    const toolbar = page.getByTestId('selection-toolbar');
    await editor.locator('p', { hasText: /^other$/ }).click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await toolbar.getByRole('button', { name: 'Move task to date' }).waitFor(WAIT);
    await selectParentTask(page, editor);
    await toolbar.getByRole('button', { name: 'Move 3 tasks to date' }).click();
    await toolbar
      .getByTestId('toolbar-task-move')
      .getByRole('button', { name: 'Tomorrow' })
      .click();
    const tomorrow = 'Daily/2027-01-05.md';
    await expect
      .poll(() => existsSync(join(root, tomorrow)) && read(root, tomorrow), WAIT)
      .toBe('[[Plan]]\n\n- [ ] parent\n  - [ ] a\n  - [ ] b\n');
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe('- [ ] other\n');
  });

  test('Undo refuses once the destination changed on disk and leaves both files', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(host, open, { 'Plan.md': PLAN }, 'Plan.md');
    await selectParentTask(page, editor);
    await page.getByTestId('task-move-menu').getByRole('button', { name: 'Today' }).click();
    const made = '[[Plan]]\n\n- [ ] parent\n  - [ ] a\n  - [ ] b\n';
    await expect.poll(() => existsSync(join(root, TODAY)) && read(root, TODAY), WAIT).toBe(made);
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe('- [ ] other\n');
    writeFileSync(join(root, TODAY), `${made}\nadded elsewhere\n`);
    const moved = page.locator('[data-sonner-toast]', { hasText: 'tasks moved to' });
    await moved.getByRole('button', { name: 'Undo' }).click();
    await page
      .locator('[data-sonner-toast]', {
        hasText: 'The destination note changed after moving tasks',
      })
      .waitFor(WAIT);
    expect(read(root, TODAY)).toBe(`${made}\nadded elsewhere\n`);
    expect(read(root, 'Plan.md')).toBe('- [ ] other\n');
  });
});

describe('tags', () => {
  test('"#" offers the known tags containing the typed text, a pick inserts it, and inline code offers none', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(
      host,
      open,
      { 'a.md': 'start\n\n`in code`\n' },
      'a.md',
    );
    await page.evaluate(async (ws) => {
      const db = (window as unknown as TagsWindow).vellarisTest.db.workspaceDatabase(ws);
      await db.metadata.bulkPut([
        { id: 'x.md', category: 'notes', tags: ['project/alpha', 'home'] },
        { id: 'y.md', category: 'notes', tags: ['Projects'] },
      ]);
    }, W1);
    await editor.locator('p', { hasText: 'start' }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' #proj');
    const menu = page.getByTestId('tag-suggestions');
    await expect
      .poll(() => menu.getByRole('option').allTextContents(), WAIT)
      .toEqual(['#Projects', '#project/alpha']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => read(root, 'a.md'), WAIT).toBe('start #project/alpha \n\n`in code`\n');
    await expect
      .poll(() => editor.locator('.tag').getAttribute('data-tag'), WAIT)
      .toBe('project/alpha');

    // Inside inline code "#" is text: no completion, no tag.
    await editor.locator('code').click();
    await page.keyboard.type(' #h');
    await expect.poll(() => read(root, 'a.md'), WAIT).toMatch(/`[^`]*#h[^`]*`/);
    expect(await menu.isVisible()).toBe(false);
    expect(await editor.locator('.tag').allTextContents()).toEqual(['#project/alpha']);
  });
});

describe('external links', () => {
  test('Alt+click on a link to a loopback page makes a link card the back end does not fill', async ({
    host,
    page: open,
  }) => {
    let requests = 0;
    const server = createServer((_request, response) => {
      requests++;
      response.setHeader('content-type', 'text/html');
      response.end('<html><head><title>Served title</title></head><body>page</body></html>');
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    const address = `http://127.0.0.1:${(server.address() as AddressInfo).port}/page.html`;
    try {
      const { page, editor, root } = await openNote(
        host,
        open,
        { 'links.md': `[Local page](${address})\n` },
        'links.md',
      );
      await editor.locator('a', { hasText: 'Local page' }).click({ modifiers: ['Alt'] });
      const card = {
        kind: 'link',
        url: address,
        title: 'Local page',
        domain: '127.0.0.1',
        image: '',
        description: '',
      };
      const expected = `[Local page](${address})\n<!--vellaris-link-preview:${JSON.stringify(card)}-->\n`;
      await expect.poll(() => read(root, 'links.md'), WAIT).toBe(expected);
      await expect
        .poll(async () => (await called(host, 'fetch_url_metadata')).map((each) => each.ok), WAIT)
        .toEqual([expect.stringMatching(/./)]);
      expect(read(root, 'links.md')).toBe(expected);
      expect(requests).toBe(0);
      expect(await page.locator('[data-sonner-toast]').count()).toBe(0);
    } finally {
      await new Promise((done) => server.close(done));
    }
  });

  test('the link menu refuses an unsafe address, changes the address and removes the link', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(
      host,
      open,
      { 'l.md': 'see [site](https://a.example/) here\n' },
      'l.md',
    );
    await editor.locator('a', { hasText: 'site' }).click();
    const menu = page.getByTestId('link-bubble-menu');
    await menu.waitFor(WAIT);
    const address = menu.getByPlaceholder('https://');
    await expect.poll(() => address.inputValue(), WAIT).toBe('https://a.example/');
    expect(await menu.getByPlaceholder('Enter label').inputValue()).toBe('site');

    await address.fill('javascript:alert(1)');
    await address.press('Enter');
    await page
      .locator('[data-sonner-toast]', { hasText: 'Not a link address: javascript:alert(1)' })
      .waitFor(WAIT);
    expect(read(root, 'l.md')).toBe('see [site](https://a.example/) here\n');

    await address.fill('https://b.example/page');
    await address.press('Enter');
    await expect
      .poll(() => read(root, 'l.md'), WAIT)
      .toBe('see [site](https://b.example/page) here\n');

    await editor.locator('a', { hasText: 'site' }).click();
    await menu.getByRole('button', { name: 'Remove link' }).click();
    await expect.poll(() => read(root, 'l.md'), WAIT).toBe('see site here\n');
  });
});
