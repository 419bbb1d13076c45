// The sidebar calendar and the shared pickers in real Chromium against the
// real back end, on a fixed clock: marks of existing notes, opening days and
// weeks in tabs without writing files, deleting through the dialog,
// collapsing; picking notes (typed weeks made when missing), folders, and
// saving text as a new note.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { describe } from 'vitest';

import type { layoutService } from '@/lib/panes';

import { expect, test } from './support/fixtures';
import { flush, pageState } from './support/harness';
import type { TestHost } from './support/harness';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };
/** Wednesday 11 March 2026, mid-morning. */
const NOW = new Date(2026, 2, 11, 10, 30);

const FILES: Record<string, string> = {
  'Daily/2026-03-05.md': '---\nmood: calm\n---\n\na day\n',
  'Daily/Weekly/2026-W10.md': 'a week\n',
  'Notes/a.md': 'a\n',
  'Notes/beta plan.md': 'b\n',
  'Projects/.keep': '',
};
const FOLDERS = ['Notes', 'Projects'];

const rowOf = (id: string) => {
  const name = id.slice(id.lastIndexOf('/') + 1);
  const category = id.startsWith('Daily/Weekly/')
    ? 'weekly'
    : id.startsWith('Daily/')
      ? 'daily'
      : 'notes';
  return { id, name, file_type: 'file', category };
};

interface CalendarWindow {
  vellarisTest: {
    panes: typeof layoutService;
    pickers: {
      answers: string[];
      open(kind: string, options?: Record<string, unknown>): void;
    };
    db: {
      workspaceDatabase(u: string): {
        file: { bulkPut(rows: unknown[]): Promise<unknown> };
        tabs: { toArray(): Promise<{ fileId: string | null }[]> };
      };
    };
  };
}

/** The workspace's notes page at the fixed time, with the seeded notes' rows stored. */
async function openCalendar(host: TestHost, open: (path: string) => Promise<Page>) {
  host.seedWorkspaces([{ uuid: W1, name: 'Days', files: FILES }]);
  const page = await open(`/workspace/${W1}/notes`);
  await page.clock.setFixedTime(NOW);
  await page.reload();
  await page.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 30_000 });
  await page.evaluate(
    async ({ ws, rows }) => {
      const db = (window as unknown as CalendarWindow).vellarisTest.db.workspaceDatabase(ws);
      await db.file.bulkPut(rows);
    },
    {
      ws: W1,
      rows: [
        ...Object.keys(FILES)
          .filter((id) => !id.endsWith('.keep'))
          .map(rowOf),
        ...FOLDERS.map((id) => ({ ...rowOf(id), file_type: 'directory' })),
      ],
    },
  );
  const calendar = page.getByTestId('calendar');
  await calendar.waitFor({ timeout: 30_000 });
  return { page, calendar, root: host.workspacePath(W1) };
}

/**
 * Opens the month grid: without a daily or weekly note in focus the calendar
 * keeps to its one-row form.
 */
async function expand(calendar: Locator) {
  await expect.poll(() => calendar.getAttribute('data-compact'), WAIT).toBe('true');
  await calendar.getByRole('button', { name: 'Expand Calendar' }).click();
  await calendar.getByRole('button', { name: 'March 2026' }).waitFor(WAIT);
}

/** The grid's button of a day (the day's number sits inside it). */
const dayButton = (calendar: Locator, day: string) =>
  calendar.locator('button.rdp-day', { has: calendar.page().locator(`[data-day="${day}"]`) });

const openTabs = (page: Page) =>
  page.evaluate(async (ws) => {
    const db = (window as unknown as CalendarWindow).vellarisTest.db.workspaceDatabase(ws);
    return (await db.tabs.toArray()).map((tab) => tab.fileId);
  }, W1);

/** Opens a tab in the focused pane, as the tree and the menus do. */
async function openTab(p: Page, request: Record<string, unknown>): Promise<void> {
  await p.evaluate(
    async ({ ws, request }) => {
      const { panes } = (window as unknown as CalendarWindow).vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      await panes.createOrActivateTab(ws, layout!.focusedPaneId ?? layout!.rootPaneId, {
        contentType: 'file',
        ...request,
      });
    },
    { ws: W1, request },
  );
}

describe('the calendar', () => {
  test('marks notes and opens days and weeks without writing them', async ({ host, page }) => {
    const { page: p, calendar, root } = await openCalendar(host, page);
    await expand(calendar);
    await expect
      .poll(() => calendar.locator('[data-day="2026-03-05"][data-has-note]').count(), WAIT)
      .toBe(1);
    expect(await calendar.locator('[data-day="2026-03-06"][data-has-note]').count()).toBe(0);
    await expect
      .poll(() => calendar.locator('[data-week="2026-W10"][data-has-note]').count(), WAIT)
      .toBe(1);
    expect(await calendar.locator('[data-week="2026-W11"][data-has-note]').count()).toBe(0);

    // A day without a note opens in a tab and stays unwritten.
    await calendar.locator('[data-day="2026-03-12"]').click();
    await expect.poll(() => openTabs(p), WAIT).toContain('Daily/2026-03-12.md');
    await p.getByRole('tab', { name: '2026-03-12' }).waitFor(WAIT);
    await flush(p);
    expect(existsSync(join(root, 'Daily/2026-03-12.md'))).toBe(false);

    // Week mode from the keyboard, then Enter opens the focused week.
    await dayButton(calendar, '2026-03-12').focus();
    await p.keyboard.press('w');
    await expect.poll(() => calendar.getAttribute('data-week-mode'), WAIT).toBe('true');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    await expect.poll(() => openTabs(p), WAIT).toContain('Daily/Weekly/2026-W12.md');
    expect(existsSync(join(root, 'Daily/Weekly/2026-W12.md'))).toBe(false);

    // A week number opens its week.
    await calendar.locator('[data-week="2026-W14"]').click();
    await expect.poll(() => openTabs(p), WAIT).toContain('Daily/Weekly/2026-W14.md');
  });

  test('a day in focus opens the grid; typing writes its note; Ctrl+Shift+E goes between the note and its list', async ({
    host,
    page,
  }) => {
    const { page: p, calendar, root } = await openCalendar(host, page);
    await expect.poll(() => calendar.getAttribute('data-compact'), WAIT).toBe('true');
    await calendar.getByRole('button', { name: 'Thursday, March 12' }).click();
    await calendar.getByRole('button', { name: 'March 2026' }).waitFor(WAIT);
    expect(await calendar.getAttribute('data-compact')).toBeNull();

    const editor = p.locator('[id^="editor-"][contenteditable="true"]');
    await editor.waitFor(WAIT);
    await editor.click();
    await p.keyboard.type('Plans for the day');
    const note = join(root, 'Daily/2026-03-12.md');
    await expect
      .poll(() => existsSync(note) && readFileSync(note, 'utf8'), WAIT)
      .toContain('Plans for the day');

    const focusedDay = () =>
      p.evaluate(() =>
        document.activeElement?.querySelector('[data-day]')?.getAttribute('data-day'),
      );
    await p.keyboard.press('Control+Shift+E');
    await expect.poll(focusedDay, WAIT).toBe('2026-03-12');
    await p.keyboard.press('Control+Shift+E');
    await expect
      .poll(() => p.evaluate(() => document.activeElement?.id.startsWith('editor-')), WAIT)
      .toBe(true);

    // Another note's tab: the calendar keeps to one row, and the key leads to the notes tree.
    await openTab(p, { fileId: 'Notes/a.md', category: 'notes', title: 'a' });
    await expect.poll(() => calendar.getAttribute('data-compact'), WAIT).toBe('true');
    await expect.poll(() => openTabs(p), WAIT).toContain('Notes/a.md');
    await p.keyboard.press('Control+Shift+E');
    await expect
      .poll(() => p.evaluate(() => document.activeElement?.getAttribute('aria-label')), WAIT)
      .toBe('Notes');

    // The row marks the new note, and Ctrl+Backspace there asks to delete it.
    await calendar.locator('[data-day="2026-03-12"][data-has-note]').waitFor(WAIT);
    await calendar.getByRole('button', { name: 'Thursday, March 12' }).focus();
    await p.keyboard.press('Control+Backspace');
    await p.getByRole('button', { name: 'Yes, Delete' }).click();
    await expect.poll(() => existsSync(note), WAIT).toBe(false);
  });

  test('a marked day previews its note on hover; menus and a drag open days and delete weeks', async ({
    host,
    page,
  }) => {
    const { page: p, calendar, root } = await openCalendar(host, page);
    await expand(calendar);
    const preview = p.getByTestId('calendar-preview');
    await calendar.locator('[data-day="2026-03-05"][data-has-note]').hover();
    await expect.poll(() => preview.innerText(), WAIT).toContain('2026-03-05');
    await expect.poll(() => preview.innerText(), WAIT).toContain('calm');
    // A day without a note previews nothing.
    await calendar.locator('[data-day="2026-03-06"]').hover();
    await preview.waitFor({ state: 'detached' });

    const menuItems = () => p.getByRole('menu').getByRole('menuitem').allInnerTexts();
    await calendar.locator('[data-day="2026-03-06"]').click({ button: 'right' });
    await expect.poll(menuItems, WAIT).toEqual(['Open in New Tab']);
    await p.keyboard.press('Escape');
    await calendar.locator('[data-day="2026-03-05"]').click({ button: 'right' });
    await expect
      .poll(menuItems, WAIT)
      .toEqual([
        'Open in New Tab',
        'Open in default app',
        'Reveal in File System',
        'Delete Daily Note',
      ]);
    await p.getByRole('menuitem', { name: 'Open in New Tab' }).click();
    await expect.poll(() => openTabs(p), WAIT).toContain('Daily/2026-03-05.md');

    await calendar.locator('[data-week="2026-W10"]').click({ button: 'right' });
    await p.getByRole('menuitem', { name: 'Delete Weekly Note' }).click();
    await p.getByRole('button', { name: 'Yes, Delete' }).click();
    const weekly = join(root, 'Daily/Weekly/2026-W10.md');
    await expect.poll(() => existsSync(weekly), WAIT).toBe(false);

    // A day dragged into the pane opens there as a note, still unwritten.
    await calendar.locator('[data-day="2026-03-09"]').dragTo(p.getByTestId('pane').first());
    await expect.poll(() => openTabs(p), WAIT).toContain('Daily/2026-03-09.md');
    await flush(p);
    expect(existsSync(join(root, 'Daily/2026-03-09.md'))).toBe(false);
  });

  test('deletes a marked day through the dialog', async ({ host, page }) => {
    const { page: p, calendar, root } = await openCalendar(host, page);
    await expand(calendar);
    const marked = calendar.locator('[data-day="2026-03-05"][data-has-note]');
    await marked.waitFor(WAIT);
    await dayButton(calendar, '2026-03-05').focus();
    await p.keyboard.press('Control+Backspace');
    await p.getByRole('button', { name: 'Yes, Delete' }).click();
    await expect.poll(() => existsSync(join(root, 'Daily/2026-03-05.md')), WAIT).toBe(false);
    await expect.poll(() => marked.count(), WAIT).toBe(0);

    // An empty day asks nothing.
    await dayButton(calendar, '2026-03-06').focus();
    await p.keyboard.press('Control+Backspace');
    expect(await p.getByRole('button', { name: 'Yes, Delete' }).count()).toBe(0);
  });

  test('collapses to today’s week and remembers it', async ({ host, page }) => {
    const { page: p, calendar } = await openCalendar(host, page);
    await expand(calendar);
    await calendar.getByRole('button', { name: 'Collapse Calendar' }).click();
    await expect.poll(() => calendar.getAttribute('data-collapsed'), WAIT).toBe('true');
    await calendar.getByRole('button', { name: 'Week 11' }).waitFor(WAIT);
    await calendar.getByRole('button', { name: 'Wednesday, March 11' }).waitFor(WAIT);
    const settings = async () =>
      (await pageState(p)).workspace[W1]?.settings?.interface as Record<string, unknown>;
    expect((await settings()).calendarCollapsed).toBe(true);
    await flush(p);

    await p.reload();
    const again = p.getByTestId('calendar');
    await expect.poll(() => again.getAttribute('data-collapsed'), WAIT).toBe('true');
    await again.getByRole('button', { name: 'Expand Calendar' }).click();
    await again.getByRole('button', { name: 'March 2026' }).waitFor(WAIT);
    expect((await settings()).calendarCollapsed).toBe(false);
  });
});

const answers = (page: Page) =>
  page.evaluate(() => (window as unknown as CalendarWindow).vellarisTest.pickers.answers);

async function openPicker(page: Page, kind: string, options: Record<string, unknown> = {}) {
  await page.evaluate(
    ({ kind, options }) =>
      (window as unknown as CalendarWindow).vellarisTest.pickers.open(kind, options),
    { kind, options },
  );
  await page.getByRole('dialog').first().waitFor(WAIT);
  // Picks count only after a picker's first moments; its dialog says when.
  if (kind !== 'save') await page.locator('[role="dialog"][data-ready]').waitFor(WAIT);
}

const optionTexts = (page: Page) => page.getByRole('option').allInnerTexts();

describe('the pickers', () => {
  test('pick notes, offer typed weeks and make them when picked', async ({ host, page }) => {
    const { page: p, root } = await openCalendar(host, page);
    await openPicker(p, 'note', { allowDates: true, exclude: 'Notes/a.md' });
    const search = p.getByPlaceholder('Search notes...');
    await expect.poll(() => p.getByRole('option').count(), WAIT).toBe(3);
    expect((await optionTexts(p)).join('|')).not.toContain('Notes\na');

    await search.fill('plan beta');
    await expect.poll(() => optionTexts(p), WAIT).toEqual(['beta plan\nNotes']);
    await search.press('Enter');
    await expect.poll(() => answers(p), WAIT).toEqual(['Notes/beta plan.md']);

    await search.fill('zzz');
    await p.getByText('No matching notes found').waitFor(WAIT);

    await search.fill('next week');
    await expect
      .poll(async () => (await optionTexts(p))[0], WAIT)
      .toBe('Week 12, 2026\nDaily/Weekly/2026-W12.md');
    await search.press('Enter');
    await expect.poll(() => answers(p), WAIT).toContain('Daily/Weekly/2026-W12.md');
    expect(existsSync(join(root, 'Daily/Weekly/2026-W12.md'))).toBe(true);

    // A typed date finds its existing daily note through the yyyy-MM-dd alias.
    await search.fill('March 5, 2026');
    await expect
      .poll(() => optionTexts(p), WAIT)
      .toEqual(['Thursday, March 5\nDaily/2026-03-05.md']);
    await search.press('Escape');
    await expect.poll(() => answers(p), WAIT).toContain('closed');
  });

  test('pick folders, the root as "root"', async ({ host, page }) => {
    const { page: p } = await openCalendar(host, page);
    await openPicker(p, 'folder');
    await expect.poll(() => optionTexts(p), WAIT).toEqual(['/', 'Notes', 'Projects']);
    const search = p.getByPlaceholder('Search folders...');
    await search.fill('root');
    await expect.poll(() => optionTexts(p), WAIT).toEqual(['/']);
    await search.press('Enter');
    await search.fill('PROJ');
    await expect.poll(() => optionTexts(p), WAIT).toEqual(['Projects']);
    await search.press('Enter');
    await expect.poll(() => answers(p), WAIT).toEqual(['', 'Projects']);
  });

  test('save text as a note in a chosen folder', async ({ host, page }) => {
    const { page: p, root } = await openCalendar(host, page);
    await openPicker(p, 'save', { content: '# Saved\n\nSome text\n' });
    const name = p.getByRole('textbox', { name: 'Name' });
    expect(await name.inputValue()).toBe(`Note ${NOW.toISOString().slice(0, 10)}`);
    await name.fill('bad:name');
    await p
      .getByText('Input contains invalid characters. Please choose a different name.')
      .waitFor(WAIT);
    await name.fill('Kept.md');
    await p.getByRole('button', { name: 'Folder' }).click();
    await p.locator('[role="dialog"][aria-label="Folder"][data-ready]').waitFor(WAIT);
    await p.getByPlaceholder('Search folders...').fill('notes');
    await expect.poll(() => optionTexts(p), WAIT).toEqual(['Notes']);
    await p.getByPlaceholder('Search folders...').press('Enter');
    const folder = p.getByRole('button', { name: 'Folder' });
    await expect.poll(() => folder.innerText(), WAIT).toBe('Notes');
    await p.getByRole('button', { name: 'Save', exact: true }).click();
    const saved = join(root, 'Notes/Kept.md');
    await expect
      .poll(() => existsSync(saved) && readFileSync(saved, 'utf8'), WAIT)
      .toContain('Some text');
    await p.getByText('Saved as note').waitFor(WAIT);
    await p.getByRole('button', { name: 'Open note' }).click();
    await expect.poll(() => answers(p), WAIT).toEqual(['closed', 'open:Notes/Kept.md']);
  });
});
