// Tasks and external links in real Chromium against the real back end, on a
// fixed clock: a typed task marker in a bullet, a collapsed task kept across a
// reload, moving a task with its subtasks to today's note and undoing it, an
// undo refused once the destination changed on disk, moves that meet a change
// on disk part way or a destination that cannot be written, a move to a typed
// date, and a link card made with Alt+click whose page the back end will not
// fetch.
import { execFileSync } from 'node:child_process';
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
      workspaceDatabase(uuid: string): {
        metadata: { bulkPut(rows: unknown[]): Promise<unknown> };
        editorState: { get(id: string): Promise<{ collapsedListItems: string[] } | undefined> };
      };
    };
  };
}

async function called(host: TestHost, call: string) {
  return (await host.recorded(0)).filter((each) => each.call === call && each.window === 'main');
}

/**
 * The workspace seeded with `files`, opened on the fixed clock, and `note` in
 * a tab; `prepare` runs before the page loads for good.
 */
async function openNote(
  host: TestHost,
  open: (path: string) => Promise<Page>,
  files: Record<string, string>,
  note: string,
  prepare?: (page: Page) => Promise<unknown>,
) {
  host.seedWorkspaces([{ uuid: W1, name: 'Tasks', files }]);
  const page = await open(`/workspace/${W1}/notes`);
  await page.clock.setFixedTime(NOW);
  await prepare?.(page);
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

interface Gate {
  /** From now on, holds the page's calls on the note (after its save, when asked). */
  arm(): void;
  /** Resolves once a call is held. */
  reached: Promise<void>;
  /** Sends the held calls on, in order, and holds nothing more. */
  release(): void;
}

/**
 * Passes the page's calls to the back end unchanged, except that once armed
 * it holds every call naming note `id` (with `afterSave`, only those after the
 * page's save of it) until released: the test changes files on disk between
 * two steps of the page's work.
 */
async function gateCalls(page: Page, id: string, afterSave: boolean): Promise<Gate> {
  let state: 'off' | 'armed' | 'holding' | 'released' = 'off';
  let saved = !afterSave;
  const held: (() => void)[] = [];
  let reached!: () => void;
  const gate: Gate = {
    arm: () => {
      state = 'armed';
    },
    reached: new Promise<void>((resolve) => (reached = resolve)),
    release: () => {
      state = 'released';
      for (const send of held.splice(0)) send();
    },
  };
  await page.routeWebSocket(/\/bridge/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => {
      let call: { cmd?: string; args?: { id?: unknown } } = {};
      try {
        call = JSON.parse(String(message)) as typeof call;
      } catch {
        // Not a call: passed on.
      }
      const onNote = call.args?.id === id;
      if ((state === 'armed' || state === 'holding') && onNote && saved) {
        state = 'holding';
        held.push(() => server.send(message));
        reached();
        return;
      }
      if (state === 'armed' && onNote && call.cmd === 'save_and_extract') saved = true;
      server.send(message);
    });
  });
  return gate;
}

const PLAN = '- [ ] parent\n  - [ ] a\n  - [ ] b\n- [ ] other\n';
/** PLAN as another program changed it: the subtask "a" renamed. */
const PLAN_ELSEWHERE = PLAN.replace('[ ] a\n', '[ ] a2\n');
const DAY = '---\ntitle: Monday\n---\n\nmorning\n';
const MOVED = `${DAY}\n[[Plan]]\n\n- [ ] parent\n  - [ ] a\n  - [ ] b\n`;
const notice = (page: Page, text: string | RegExp) =>
  page.locator('[data-sonner-toast]', { hasText: text }).waitFor(WAIT);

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

  test('"Custom date…" moves one task to the daily note of a typed date, the link after its text', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(host, open, { 'Plan.md': PLAN }, 'Plan.md');
    await editor.locator('p', { hasText: /^other$/ }).click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    const menu = page.getByTestId('task-move-menu');
    await menu.getByRole('button', { name: 'Custom date…' }).click();
    await menu.getByRole('textbox').fill('january 15');
    await menu.getByRole('textbox').press('Enter');
    await notice(page, 'Task moved to Friday, January 15');
    await expect
      .poll(
        () => existsSync(join(root, 'Daily/2027-01-15.md')) && read(root, 'Daily/2027-01-15.md'),
        WAIT,
      )
      .toBe('- [ ] other — [[Plan]]\n');
    await expect
      .poll(() => read(root, 'Plan.md'), WAIT)
      .toBe('- [ ] parent\n  - [ ] a\n  - [ ] b\n');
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

describe('undoing a move', () => {
  test('Undo refuses once the source note was edited and leaves both files', async ({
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
    await page.getByTestId('task-move-menu').getByRole('button', { name: 'Today' }).click();
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe('- [ ] other\n');
    await editor.locator('p', { hasText: /^other$/ }).click();
    await page.keyboard.press('End');
    await page.keyboard.type(' later');
    await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe('- [ ] other later\n');
    const moved = page.locator('[data-sonner-toast]', { hasText: 'tasks moved to' });
    await moved.getByRole('button', { name: 'Undo' }).click();
    await notice(page, 'The source note changed after moving tasks');
    expect(read(root, TODAY)).toBe(MOVED);
    expect(read(root, 'Plan.md')).toBe('- [ ] other later\n');
  });
});

describe('collapsed tasks', () => {
  test('a task collapsed with Alt+Ctrl+[ is still collapsed when the note opens again after a reload', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(host, open, { 'Plan.md': PLAN }, 'Plan.md');
    await editor.locator('p', { hasText: /^parent$/ }).click();
    await page.keyboard.press('Control+Alt+[');
    await editor.locator('p', { hasText: /^a$/ }).waitFor({ ...WAIT, state: 'hidden' });
    await expect
      .poll(
        () =>
          page.evaluate(
            async ({ ws, id }) =>
              (
                await (window as unknown as TagsWindow).vellarisTest.db
                  .workspaceDatabase(ws)
                  .editorState.get(id)
              )?.collapsedListItems,
            { ws: W1, id: 'Plan.md' },
          ),
        WAIT,
      )
      .toEqual([expect.stringMatching(/^task-parent-\d+$/)]);

    await page.reload();
    await waitForWorkspace(host, page);
    const again = noteEditor(page, await openNoteTab(page, W1, 'Plan.md'), 'Plan.md');
    await again.locator('li[data-collapsed]', { hasText: 'parent' }).waitFor(WAIT);
    expect(await again.locator('p', { hasText: /^a$/ }).isVisible()).toBe(false);
    expect(await again.locator('p', { hasText: /^other$/ }).isVisible()).toBe(true);
    expect(read(root, 'Plan.md')).toBe(PLAN);
  });
});

describe('task moves that meet a change', () => {
  const cases = [
    {
      name: 'source changed before writing',
      afterSave: false,
      change: 'source',
      text: 'Tasks changed before they could be moved',
      today: DAY,
      plan: PLAN_ELSEWHERE,
    },
    {
      name: 'destination changed before reading back',
      afterSave: true,
      change: 'destination',
      text: 'Tasks were copied, but could not be safely removed',
      today: `${MOVED}added elsewhere\n`,
      plan: PLAN,
    },
    {
      name: 'source changed before removing',
      afterSave: true,
      change: 'source',
      text: 'Tasks were copied, but their source changed before removal',
      today: MOVED,
      plan: PLAN_ELSEWHERE,
    },
  ] as const;

  test.for(cases)(
    '$name on disk: its message, and no task is lost',
    async ({ afterSave, change, text, today, plan }, { host, page: open }) => {
      let gate!: Gate;
      const { page, editor, root } = await openNote(
        host,
        open,
        { 'Plan.md': PLAN, [TODAY]: DAY },
        'Plan.md',
        async (page) => (gate = await gateCalls(page, TODAY, afterSave)),
      );
      await selectParentTask(page, editor);
      gate.arm();
      await page.getByTestId('task-move-menu').getByRole('button', { name: 'Today' }).click();
      await gate.reached;
      if (change === 'source') {
        writeFileSync(join(root, 'Plan.md'), PLAN_ELSEWHERE);
        // The open editor takes the outside text in before the move goes on.
        await editor.locator('p', { hasText: /^a2$/ }).waitFor(WAIT);
      } else {
        writeFileSync(join(root, TODAY), `${read(root, TODAY)}added elsewhere\n`);
      }
      gate.release();
      await notice(page, text);
      await expect.poll(() => read(root, TODAY), WAIT).toBe(today);
      await expect.poll(() => read(root, 'Plan.md'), WAIT).toBe(plan);
      expect(await page.locator('[data-sonner-toast]', { hasText: 'moved to' }).count()).toBe(0);
    },
  );

  test('a destination that cannot be written shows why, and the tasks stay in their note', async ({
    host,
    page: open,
  }) => {
    const { page, editor, root } = await openNote(
      host,
      open,
      { 'Plan.md': PLAN, [TODAY]: DAY },
      'Plan.md',
    );
    const destination = join(root, TODAY);
    execFileSync('chattr', ['+i', destination]);
    try {
      await selectParentTask(page, editor);
      await page.getByTestId('task-move-menu').getByRole('button', { name: 'Today' }).click();
      // The move says why; the file service has said it failed to save as well.
      await notice(page, /^Operation not permitted \(os error 1\)$/);
      await notice(page, 'Failed to save changes - Operation not permitted');
      expect(read(root, TODAY)).toBe(DAY);
      expect(read(root, 'Plan.md')).toBe(PLAN);
      expect(await editor.locator('p', { hasText: /^a$/ }).count()).toBe(1);
    } finally {
      execFileSync('chattr', ['-i', destination]);
    }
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
