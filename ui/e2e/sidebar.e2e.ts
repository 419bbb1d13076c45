// The sidebar's Pinned and Recently viewed sections, the new-tab page, the
// first-run welcome and the ignore file, in real Chromium against the real
// back end.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type { layoutService } from '@/lib/panes';

import { expect, test } from './support/fixtures';
import { dispatch, flush, launchBrowser, startTestHost } from './support/harness';
import type { TestHost } from './support/harness';

const W1 = '55555555-5555-4555-8555-555555555555';

/** The `file` rows of these notes and their folders, as the window's synchronisation leaves them. */
function rowsOf(ids: readonly string[]) {
  const category = (id: string) => (id.startsWith('.templates') ? 'templates' : 'notes');
  const rows = new Map<string, { id: string; name: string; file_type: string; category: string }>();
  for (const id of ids) {
    const parts = id.split('/');
    parts.forEach((name, at) => {
      const path = parts.slice(0, at + 1).join('/');
      rows.set(path, {
        id: path,
        name,
        file_type: at < parts.length - 1 ? 'directory' : 'file',
        category: category(path),
      });
    });
  }
  return [...rows.values()];
}

async function openNotes(
  host: TestHost,
  page: (path: string, label?: string) => Promise<Page>,
  files: Record<string, string>,
): Promise<Page> {
  host.seedWorkspaces([{ uuid: W1, name: 'Side', files }]);
  const p = await page(`/workspace/${W1}/notes`);
  await putRows(p, Object.keys(files));
  await p.getByRole('tree', { name: 'Notes' }).waitFor({ timeout: 30_000 });
  return p;
}

async function putRows(p: Page, ids: string[]) {
  await p.evaluate(
    async ({ ws, rows }) => {
      const { vellarisTest } = window as unknown as {
        vellarisTest: {
          db: {
            workspaceDatabase(u: string): { file: { bulkPut(rows: unknown[]): Promise<unknown> } };
          };
        };
      };
      await vellarisTest.db.workspaceDatabase(ws).file.bulkPut(rows);
    },
    { ws: W1, rows: rowsOf(ids) },
  );
}

const notesRow = (p: Page, id: string) =>
  p.getByRole('tree', { name: 'Notes' }).locator(`[role="treeitem"][data-id="${id}"]`);
const recentLabels = (p: Page, list: string) =>
  p.getByRole('list', { name: list }).getByRole('button').allTextContents();
const EMPTY_RECENTS = 'Recently opened notes, views, and tabs will show here';

describe('the sidebar sections', () => {
  test('opened notes list newest first; "Clear History" empties the list in every window', async ({
    host,
    page,
  }) => {
    const p = await openNotes(host, page, { 'a.md': 'A', 'b.md': 'B', 'c.md': 'C' });
    const recents = p.getByRole('region', { name: 'Recently viewed' });
    await recents.getByText(EMPTY_RECENTS).waitFor({ timeout: 20_000 });

    for (const id of ['a.md', 'b.md', 'c.md', 'a.md']) {
      await notesRow(p, id).click();
    }
    await expect
      .poll(() => recentLabels(p, 'Recently viewed notes'), { timeout: 20_000 })
      .toEqual(['a', 'c', 'b']);

    // A note that is gone is not offered.
    await p.evaluate(async (ws) => {
      const { vellarisTest } = window as unknown as {
        vellarisTest: {
          db: { workspaceDatabase(u: string): { file: { delete(id: string): Promise<void> } } };
        };
      };
      await vellarisTest.db.workspaceDatabase(ws).file.delete('c.md');
    }, W1);
    await expect.poll(() => recentLabels(p, 'Recently viewed notes')).toEqual(['a', 'b']);

    const second = await page(`/workspace/${W1}/notes`, 'ws-second');
    await expect
      .poll(() => recentLabels(second, 'Recently viewed notes'), { timeout: 20_000 })
      .toEqual(['a', 'b']);

    // The popover lists them too; choosing one opens it and closes the popover.
    await p.getByRole('button', { name: 'Show recently viewed' }).click();
    const popover = p.getByRole('dialog', { name: 'Recently viewed' });
    await expect
      .poll(() => recentLabels(p, 'Recently viewed items'), { timeout: 20_000 })
      .toEqual(['a', 'b']);
    await popover.getByRole('button', { name: 'b', exact: true }).click();
    await popover.waitFor({ state: 'detached' });
    await expect.poll(() => recentLabels(p, 'Recently viewed notes')).toEqual(['b', 'a']);

    await p.getByRole('button', { name: 'Show recently viewed' }).click();
    await popover.getByRole('button', { name: 'Clear History' }).click();
    await popover.getByText(EMPTY_RECENTS).waitFor({ timeout: 20_000 });
    await recents.locator(':scope > p').getByText(EMPTY_RECENTS).waitFor({ timeout: 20_000 });
    await second
      .getByRole('region', { name: 'Recently viewed' })
      .getByText(EMPTY_RECENTS)
      .waitFor({ timeout: 20_000 });
  });

  test('a pinned folder appears under "Pinned" and goes when unpinned', async ({ host, page }) => {
    const p = await openNotes(host, page, { 'Projects/plan.md': 'P', 'other.md': 'O' });
    const pinned = p.getByRole('region', { name: 'Pinned' });
    await pinned.getByText('No pinned notes, folders, or views yet.').waitFor({ timeout: 20_000 });

    const menu = async (label: string) => {
      await notesRow(p, 'Projects').click({ button: 'right' });
      await p.getByRole('menu').last().getByRole('menuitem', { name: label, exact: true }).click();
    };
    await menu('Pin Folder');
    const pinnedRow = pinned.locator('[role="treeitem"][data-id="Projects"]');
    await pinnedRow.waitFor({ timeout: 20_000 });
    expect(await pinnedRow.textContent()).toBe('Projects1');
    // Its notes open from there.
    await pinnedRow.click();
    await pinned.locator('[role="treeitem"][data-id="Projects/plan.md"]').click();
    await expect
      .poll(() => recentLabels(p, 'Recently viewed notes'), { timeout: 20_000 })
      .toEqual(['plan']);
    // The area is as tall as the window allows, at most 320 px.
    const area = await pinnedRow.evaluate(
      (row) => (row.closest('[role="tree"]')!.parentElement as HTMLElement).style.maxHeight,
    );
    const height = await p.evaluate(() => window.innerHeight);
    expect(area).toBe(`${Math.min(320, Math.round(height * 0.35))}px`);

    // Folded away, it stays folded after a reload.
    await pinned.getByRole('button', { name: 'Pinned' }).click();
    await pinnedRow.waitFor({ state: 'detached' });
    await flush(p);
    await p.reload();
    await p.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 30_000 });
    await p.getByRole('tree', { name: 'Notes' }).waitFor({ timeout: 30_000 });
    await expect
      .poll(() => pinned.getByRole('button', { name: 'Pinned' }).getAttribute('aria-expanded'))
      .toBe('false');
    await pinned.getByRole('button', { name: 'Pinned' }).click();
    await pinnedRow.waitFor({ timeout: 20_000 });

    await menu('Unpin Folder');
    await pinned.getByText('No pinned notes, folders, or views yet.').waitFor({ timeout: 20_000 });
  });

  test('an empty tab shows the new-tab page, and "Create Note" makes and opens a note', async ({
    host,
    page,
  }) => {
    const p = await openNotes(host, page, { 'first.md': 'F' });
    await notesRow(p, 'first.md').click();
    await p.getByRole('button', { name: 'New Tab' }).click();
    const newTab = p
      .locator('[data-testid="tab-content"]:not([hidden])')
      .getByTestId('new-tab-page');
    await newTab.waitFor({ timeout: 20_000 });
    const greeting = await newTab.getByRole('heading', { level: 1 }).textContent();
    const hour = await p.evaluate(() => new Date().getHours());
    const group =
      hour < 12
        ? [
            'Good morning',
            'Bright and early',
            'Rise and shine',
            'A fresh start',
            "Here's to a new day",
          ]
        : hour < 17
          ? [
              'Good afternoon',
              'Keep the momentum going',
              'Plenty of day left',
              'Make the afternoon count',
              'A good time to create',
            ]
          : [
              'Good evening',
              'Wind down for the night',
              'Ease into the evening',
              'Time to wrap up the day',
              'One last thought for today',
            ];
    expect(group).toContain(greeting);
    await newTab.getByText('Pick up where you left off, or start something new.').waitFor();
    await expect
      .poll(() =>
        newTab.getByRole('list', { name: 'Recent' }).getByRole('button').allTextContents(),
      )
      .toEqual(['first']);

    // The home-page view shows while it exists.
    const home = newTab.getByRole('region', { name: 'Home page view' });
    const views = (change: 'put' | 'delete') =>
      p.evaluate(
        async ({ ws, change }) => {
          const { vellarisTest } = window as unknown as {
            vellarisTest: {
              db: {
                workspaceDatabase(u: string): {
                  views: { put(row: unknown): Promise<unknown>; delete(id: string): Promise<void> };
                };
              };
            };
          };
          const table = vellarisTest.db.workspaceDatabase(ws).views;
          if (change === 'put') await table.put({ id: 'v1', name: 'Reading list' });
          else await table.delete('v1');
        },
        { ws: W1, change },
      );
    await views('put');
    await dispatch(p, {
      type: 'UPDATE_WORKSPACE_SETTINGS',
      payload: { uuid: W1, settings: { homePageViewId: 'v1' } },
      meta: {},
    });
    await home.getByRole('button', { name: 'Reading list' }).waitFor({ timeout: 20_000 });
    await views('delete');
    await home.waitFor({ state: 'detached', timeout: 20_000 });

    const before = readdirSync(host.workspacePath(W1));
    await newTab.getByRole('button', { name: /Create Note/ }).click();
    await expect
      .poll(() => readdirSync(host.workspacePath(W1)).filter((name) => !before.includes(name)), {
        timeout: 20_000,
      })
      .toHaveLength(1);
    const [made] = readdirSync(host.workspacePath(W1)).filter((name) => !before.includes(name));
    expect(made).toMatch(/\.md$/);
    await expect
      .poll(() =>
        p.locator('[data-testid="tab-content"]:not([hidden])').getByTestId('new-tab-page').count(),
      )
      .toBe(0);
    await expect
      .poll(() => recentLabels(p, 'Recently viewed notes'), { timeout: 20_000 })
      .toContain(made!.replace(/\.md$/, ''));
  });
});

/** Opens a tab in the focused pane, as the menus and the sidebar do. */
async function openTab(p: Page, request: Record<string, unknown>): Promise<void> {
  await p.evaluate(
    async ({ ws, request }) => {
      const { panes } = (
        window as unknown as {
          vellarisTest: { panes: typeof layoutService };
        }
      ).vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      await panes.createOrActivateTab(ws, layout!.focusedPaneId ?? layout!.rootPaneId, {
        contentType: 'file',
        ...request,
      });
    },
    { ws: W1, request },
  );
}

describe('the templates section', () => {
  test('takes the place of the notes while a template tab is focused; it filters and "New template" adds one', async ({
    host,
    page,
  }) => {
    const p = await openNotes(host, page, {
      'note.md': 'N',
      '.templates/Meeting.md': 'M',
      '.templates/Standup.md': 'S',
    });
    const section = p.getByRole('region', { name: 'Templates section' });
    const notes = p.getByRole('region', { name: 'Notes section' });
    expect(await section.count()).toBe(0);

    // The Templates page (Navigate › Go to Templates) shows the templates instead of the notes.
    await openTab(p, { fileId: null, category: 'templates', title: 'Templates' });
    await section.waitFor({ timeout: 20_000 });
    await notes.waitFor({ state: 'hidden' });
    const ids = () =>
      section
        .locator('[role="treeitem"]')
        .evaluateAll((items) => items.map((item) => item.getAttribute('data-id')));
    await expect
      .poll(ids, { timeout: 20_000 })
      .toEqual(['.templates/Meeting.md', '.templates/Standup.md']);

    await section.getByRole('button', { name: 'Filter templates' }).click();
    const filter = section.getByPlaceholder('Filter templates...');
    await filter.fill('stand-up');
    await expect.poll(ids).toEqual(['.templates/Standup.md']);
    await filter.fill('nothing here');
    await section.getByText('No matching templates').waitFor();
    await filter.press('Escape');

    // The new template opens in a tab: the templates stay in view.
    await section.getByRole('button', { name: 'New template' }).click();
    await expect
      .poll(ids, { timeout: 20_000 })
      .toEqual(['.templates/Meeting.md', '.templates/Standup.md', '.templates/Template.md']);
    expect(readdirSync(join(host.workspacePath(W1), '.templates')).sort()).toEqual([
      'Meeting.md',
      'Standup.md',
      'Template.md',
    ]);
    await p.getByRole('tab', { name: 'Template' }).waitFor({ timeout: 20_000 });
    expect(await section.isVisible()).toBe(true);

    // From the template's editor Ctrl+Shift+E leads to the templates list, whose
    // rows take the arrows and Enter.
    await p.locator('[id^="editor-"][contenteditable="true"]').click();
    await p.keyboard.press('Control+Shift+E');
    await expect
      .poll(() => p.evaluate(() => document.activeElement?.getAttribute('aria-label')))
      .toBe('Templates');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('Enter');
    await p.getByRole('tab', { name: 'Standup' }).waitFor({ timeout: 20_000 });

    // A note's tab brings the notes back, where they were.
    await openTab(p, { fileId: 'note.md', category: 'notes', title: 'note' });
    await notesRow(p, 'note.md').waitFor({ timeout: 20_000 });
    await section.waitFor({ state: 'hidden' });
  });
});

describe('the welcome dialog', () => {
  test('a fresh store shows it after about 2 s, and not again once confirmed', async ({
    host,
    page,
  }) => {
    const store = host.seedWorkspaces([{ uuid: W1, name: 'Fresh' }]);
    host.seed({ ...store, config: { ...store.config, onboarded: false } });
    const p = await page(`/workspace/${W1}/notes`);
    const dialog = p.getByRole('dialog', { name: 'Welcome to Vellaris' });
    // When it appeared, in ms since the page began to load (the screen opened later still).
    const shownAt = await p.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const check = () => {
            if (document.querySelector('[role="dialog"][aria-label="Welcome to Vellaris"]')) {
              observer.disconnect();
              resolve(performance.now());
            }
          };
          const observer = new MutationObserver(check);
          observer.observe(document.body, { childList: true, subtree: true });
          check();
        }),
    );
    expect(shownAt).toBeGreaterThanOrEqual(2000);
    await dialog.getByText('Hey, thanks for giving Vellaris a shot.').waitFor();
    await dialog
      .getByText(
        'Your notes never leave your device unless you choose to sync. No sign-ups, no telemetry.',
      )
      .waitFor();
    await dialog.getByRole('button', { name: "Let's dive in" }).click();
    await dialog.waitFor({ state: 'detached' });
    await flush(p);
    expect((host.storedState()?.config as { onboarded?: unknown }).onboarded).toBe(true);

    await p.reload();
    await p.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 30_000 });
    await p.getByTestId('workspace-notes').waitFor({ timeout: 30_000 });
    await p.waitForFunction(() => performance.now() > 5000, undefined, { timeout: 30_000 });
    expect(await dialog.count()).toBe(0);
  });
});

describe('the ignore file', () => {
  test('reads, matches and writes through the back end; an unreadable file is left alone', async () => {
    const host = await startTestHost({
      root: 'harness',
      workspaces: [
        {
          uuid: W1,
          name: 'Ignored',
          files: { '.vellarisignore': '# old work\r\n/Projects\\Old\r\nProjects/Old\r\n\r\n' },
        },
      ],
    });
    const browser = await launchBrowser();
    try {
      const p = await (await browser.newContext()).newPage();
      await p.goto(host.pageUrl('/harness/index.html'));
      await p.waitForFunction(() => 'vellarisHarness' in window, undefined, { timeout: 30_000 });
      const root = host.workspacePath(W1);
      const file = join(root, '.vellarisignore');
      type Ignore = {
        read(path: string): Promise<string[]>;
        write(path: string, entries: string[]): Promise<string[]>;
        matches(path: string, entries: string[]): boolean;
      };
      const harness = (body: string, arg: unknown) =>
        p.evaluate(
          ({ body, arg }) => {
            const ignore = (window as unknown as { vellarisHarness: { ignore: Ignore } })
              .vellarisHarness.ignore;
            return new Function('ignore', 'arg', body)(ignore, arg) as Promise<unknown>;
          },
          { body, arg },
        );

      const entries = await harness('return ignore.read(arg)', root);
      expect(entries).toEqual(['Projects/Old']);
      expect(
        await harness(
          'return ["Projects/Old/a.md", "Projects/Older.md"].map((p) => ignore.matches(p, arg))',
          entries,
        ),
      ).toEqual([true, false]);

      await harness('return ignore.write(arg.root, arg.entries)', {
        root,
        entries: ['\\Drafts\\', 'Projects/Old', '/Projects/Old'],
      });
      expect(readFileSync(file, 'utf8')).toBe('Drafts/\nProjects/Old\n');
      await harness('return ignore.write(arg, [])', root);
      expect(readFileSync(file, 'utf8')).toBe('');

      const broken = Buffer.from([0x61, 0x0a, 0xff, 0xfe, 0x0a]);
      writeFileSync(file, broken);
      expect(await harness('return ignore.read(arg)', root)).toEqual([]);
      expect(readFileSync(file)).toEqual(broken);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
