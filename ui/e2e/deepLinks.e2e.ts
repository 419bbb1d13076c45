// `vellaris://` links in real Chromium against the real back end: which
// window takes a link, what the actions write into the workspace folders,
// and the x-callback replies the host's opener is asked to open.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { BrowserContext, Page } from 'playwright-core';
import { describe } from 'vitest';

import { noteOpenLink } from '@/lib/deepLinkUrl';

import { expect, test } from './support/fixtures';
import { openDriverPage, pageState, startTestHost } from './support/harness';
import type { DriverHost, TestHost } from './support/harness';

const HOME = '44444444-4444-4444-8444-444444444444';
const WORK = '55555555-5555-4555-8555-555555555555';
/** The driver page's own window label, which no page of the interface takes. */
const DRIVER = 'ws-00000000-0000-4000-8000-000000000000';
const WAIT = { timeout: 30_000, interval: 50 };

interface DriverWindow {
  vellarisHost: DriverHost;
}

interface TestWindow {
  vellarisTest: {
    db: {
      workspaceDatabase(uuid: string): {
        file: { get(id: string): Promise<{ name: string; file_type: string } | undefined> };
      };
    };
  };
}

/** Hands `url` to every window, as the host does for a link the system opens. */
async function emitLink(driver: Page, url: string): Promise<void> {
  await driver.evaluate(
    (link) => (window as unknown as DriverWindow).vellarisHost.emit('deep-link://new-url', [link]),
    url,
  );
}

async function withDriver<T>(
  context: BrowserContext,
  host: TestHost,
  body: (driver: Page) => Promise<T>,
) {
  const driver = await openDriverPage(context, host, DRIVER);
  try {
    return await body(driver);
  } finally {
    await driver.close();
  }
}

/** The URLs the opener was asked to open after `mark`. */
async function openedUrls(host: TestHost, mark: number): Promise<string[]> {
  return (await host.recorded(mark))
    .filter((entry) => entry.call === 'opener|open_url')
    .map((entry) => String(entry.args.url));
}

/** Reloads the page (a new window session) and waits until it listens for links again. */
async function reloadListening(host: TestHost, page: Page, label: string): Promise<void> {
  const mark = await host.mark();
  await page.reload();
  await listening(host, label, mark);
}

/** Waits until window `label` listens for links (registered after `mark`). */
async function listening(host: TestHost, label: string, mark = 0): Promise<void> {
  await expect
    .poll(
      async () =>
        (await host.recorded(mark)).some(
          (entry) =>
            entry.window === label &&
            entry.call === 'event|listen' &&
            JSON.stringify(entry.args).includes('deep-link://new-url') &&
            entry.ok === true,
        ),
      WAIT,
    )
    .toBe(true);
}

const toast = (page: Page, text: string) =>
  page.locator('[data-sonner-toast]').getByText(text, { exact: true }).waitFor(WAIT);

const shownTabs = (page: Page) =>
  page.locator('[data-testid="tab-strip"] [role="tab"]').allTextContents();

describe('deep links', () => {
  test('create writes, joins or replaces the named note, then makes an untitled one that reports to x-success', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: WORK, name: 'Work', files: { 'Log.md': '---\ntags: [a]\n---\n\nOld\n' } },
    ]);
    const main = await open(`/workspace/${WORK}/notes`, 'main');
    await listening(host, 'main');
    await host.focus('main');
    const folder = host.workspacePath(WORK);
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        await emitLink(driver, 'vellaris://create?path=Ideas/New/Idea&content=hello');
        await toast(main, 'Created: Ideas/New/Idea');
        expect(readFileSync(join(folder, 'Ideas', 'New', 'Idea.md'), 'utf8')).toBe('hello');
        // The tree has rows for the new folders and the note.
        const rows = await main.evaluate((ws) => {
          const { db } = (window as unknown as TestWindow).vellarisTest;
          const table = db.workspaceDatabase(ws).file;
          return Promise.all(
            ['Ideas', 'Ideas/New', 'Ideas/New/Idea.md'].map(async (id) => {
              const row = await table.get(id);
              return row ? `${row.name} ${row.file_type}` : null;
            }),
          );
        }, WORK);
        expect(rows).toEqual(['Ideas directory', 'New directory', 'Idea.md file']);

        // An existing note takes the text below its frontmatter, or is replaced only with fresh.
        await reloadListening(host, main, 'main');
        await emitLink(driver, 'vellaris://create?path=Log&content=New&position=top&separator=%0A');
        await toast(main, 'Appended to: Log');
        expect(readFileSync(join(folder, 'Log.md'), 'utf8')).toBe(
          '---\ntags: [a]\n---\nNew\nOld\n',
        );
        await reloadListening(host, main, 'main');
        await emitLink(driver, 'vellaris://create?path=Log&content=Only&fresh=true');
        await toast(main, 'Replaced: Log');
        expect(readFileSync(join(folder, 'Log.md'), 'utf8')).toBe('Only');

        // A new window session: the earlier link's spacing does not hold this one back.
        await reloadListening(host, main, 'main');
        const mark = await host.mark();
        const before = new Set(readdirSync(folder));
        await emitLink(
          driver,
          `vellaris://create?x-success=${encodeURIComponent('https://caller.example/done')}`,
        );
        await expect.poll(() => openedUrls(host, mark), WAIT).toHaveLength(1);
        const [reply] = await openedUrls(host, mark);
        const made = readdirSync(folder).filter((name) => !before.has(name));
        expect(made).toHaveLength(1);
        const answer = new URL(reply ?? '');
        expect(`${answer.origin}${answer.pathname}`).toBe('https://caller.example/done');
        expect(Object.fromEntries(answer.searchParams)).toEqual({
          path: made[0],
          workspace: 'Work',
          action: 'created',
        });
        expect(readFileSync(join(folder, made[0] ?? ''), 'utf8')).toBe('');
      });
    } finally {
      await context.close();
    }
  });

  test('a link naming a workspace goes to the window that shows it; one without goes to the ambient window', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: HOME, name: 'Home' },
      { uuid: WORK, name: 'Work', files: { 'Projects/Plan.md': '# Plan\n' } },
    ]);
    const main = await open(`/workspace/${HOME}/notes`, 'main');
    const work = await open(`/workspace/${WORK}/notes`, `ws-${WORK}`);
    await listening(host, 'main');
    await listening(host, `ws-${WORK}`);
    await host.focus('main');
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        let mark = await host.mark();
        await emitLink(driver, 'vellaris://open?path=Projects/Plan&workspace=Work');
        await expect.poll(() => shownTabs(work), WAIT).toEqual(['Projects/Plan']);
        const forwards = (await host.recorded(mark)).filter(
          (entry) => entry.call === 'forward_deep_link_to_window',
        );
        expect(forwards.map((entry) => [entry.window, entry.args.windowLabel])).toEqual([
          ['main', `ws-${WORK}`],
        ]);
        expect((await pageState(main)).config.lastUsedWorkspace).toBe(HOME);
        expect(await shownTabs(main)).toEqual([]);

        // Without a workspace, only the window the back end names acts.
        await reloadListening(host, main, 'main');
        await reloadListening(host, work, `ws-${WORK}`);
        await host.focus(`ws-${WORK}`);
        mark = await host.mark();
        await emitLink(driver, 'vellaris://create?path=Ambient&content=here');
        await toast(work, 'Created: Ambient');
        expect(readFileSync(join(host.workspacePath(WORK), 'Ambient.md'), 'utf8')).toBe('here');
        expect(existsSync(join(host.workspacePath(HOME), 'Ambient.md'))).toBe(false);
        const writers = (await host.recorded(mark))
          .filter((entry) => entry.call === 'check_file_exists')
          .map((entry) => entry.window);
        expect(writers).toEqual([`ws-${WORK}`]);
      });
    } finally {
      await context.close();
    }
  });

  test('the launching link is taken once, and not again after a reload', async ({ browser }) => {
    const host = await startTestHost({
      workspaces: [{ uuid: WORK, name: 'Work' }],
      launch: ['vellaris://create?path=Launched&content=once&position=top'],
    });
    const context = await browser.newContext();
    try {
      const main = await context.newPage();
      await main.goto(host.pageUrl(`/workspace/${WORK}/notes`, 'main'));
      const note = join(host.workspacePath(WORK), 'Launched.md');
      await expect.poll(() => existsSync(note) && readFileSync(note, 'utf8'), WAIT).toBe('once');
      await reloadListening(host, main, 'main');
      // A link taken after the reload shows the listeners are up, past the launching-link check.
      await withDriver(context, host, (driver) => emitLink(driver, 'vellaris://search?query=plan'));
      await expect
        .poll(async () => (await pageState(main)).appCommands.isSearchDrawerOpen, WAIT)
        .toBe(true);
      const asked = (await host.recorded()).filter(
        (entry) => entry.call === 'deep-link|get_current',
      );
      expect(asked).toHaveLength(1);
      expect(readFileSync(note, 'utf8')).toBe('once');
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('daily switches to the named workspace and writes the weekly note under the calendar name; search opens the drawer', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: HOME, name: 'Home' },
      { uuid: WORK, name: 'Work' },
    ]);
    // The window shows Home; the link names Work, which no window shows, so it switches.
    const main = await open(`/workspace/${HOME}/notes`, 'main');
    await listening(host, 'main');
    await host.focus('main');
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const mark = await host.mark();
        await emitLink(
          driver,
          `vellaris://daily?workspace=Work&date=2026-W5&content=${encodeURIComponent('- [ ] plan')}&x-success=${encodeURIComponent('https://caller.example/ok?from=test')}`,
        );
        await toast(main, 'Created: 2026-W5');
        const weekly = join(host.workspacePath(WORK), 'Daily', 'Weekly');
        expect(readdirSync(weekly)).toEqual(['2026-W5.md']);
        expect(readFileSync(join(weekly, '2026-W5.md'), 'utf8')).toBe('- [ ] plan');
        expect((await pageState(main)).config.lastUsedWorkspace).toBe(WORK);
        expect(new URL(main.url()).pathname).toBe(`/workspace/${WORK}/notes`);
        expect(existsSync(join(host.workspacePath(HOME), 'Daily'))).toBe(false);
        await expect
          .poll(() => openedUrls(host, mark), WAIT)
          .toEqual([
            'https://caller.example/ok?from=test&path=Daily%2FWeekly%2F2026-W5.md&week=2026-W5&workspace=Work&action=created',
          ]);

        await reloadListening(host, main, 'main');
        await emitLink(driver, 'vellaris://search?query=plan');
        await expect
          .poll(async () => {
            const state = await pageState(main);
            return {
              drawer: state.appCommands.isSearchDrawerOpen,
              term: state.appCommands.prefilledSearchTerm,
              sidebar: state.config.sidebars.global.isOpen,
            };
          }, WAIT)
          .toEqual({ drawer: true, term: 'plan', sidebar: true });
      });
    } finally {
      await context.close();
    }
  });

  test('getCurrentNote answers the focused note through the opener, joined with "&"', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: WORK, name: 'Work', files: { 'Plans/Q3.md': '# Q3\n' } }]);
    const main = await open(`/workspace/${WORK}/notes`, 'main');
    await listening(host, 'main');
    await host.focus('main');
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const errorTarget = encodeURIComponent('https://caller.example/err');
        let mark = await host.mark();
        await emitLink(driver, `vellaris://getCurrentNote?x-error=${errorTarget}`);
        await expect
          .poll(() => openedUrls(host, mark), WAIT)
          .toEqual([
            'https://caller.example/err?errorCode=file_not_found&errorMessage=No%20note%20is%20currently%20open',
          ]);

        await reloadListening(host, main, 'main');
        await emitLink(driver, 'vellaris://open?path=Plans/Q3');
        await expect.poll(() => shownTabs(main), WAIT).toEqual(['Plans/Q3']);

        await reloadListening(host, main, 'main');
        mark = await host.mark();
        await emitLink(
          driver,
          `vellaris://getCurrentNote?x-success=${encodeURIComponent('https://caller.example/cb?from=test')}`,
        );
        await expect.poll(() => openedUrls(host, mark), WAIT).toHaveLength(1);
        const [reply] = await openedUrls(host, mark);
        expect(reply?.startsWith('https://caller.example/cb?from=test&url=')).toBe(true);
        const answer = new URL(reply ?? '').searchParams;
        expect(answer.get('url')).toBe(noteOpenLink('Plans/Q3.md', 'Work'));
        expect(answer.get('title')).toBe('Q3');
      });
    } finally {
      await context.close();
    }
  });

  test('a contentReference is read only once the person allows it', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: WORK, name: 'Work' }]);
    const secret = join(host.runDir, 'outside.txt');
    writeFileSync(secret, 'outside text');
    const main = await open(`/workspace/${WORK}/notes`, 'main');
    await listening(host, 'main');
    await host.focus('main');
    const note = join(host.workspacePath(WORK), 'Ref.md');
    const link = `vellaris://create?path=Ref&contentReference=${encodeURIComponent(secret)}&x-error=${encodeURIComponent('https://caller.example/err')}`;
    const question = `Insert the contents of ${secret} into Ref?`;
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const mark = await host.mark();
        await emitLink(driver, link);
        const dialog = main.getByRole('alertdialog');
        await dialog.getByText(question).waitFor(WAIT);
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await expect
          .poll(() => openedUrls(host, mark), WAIT)
          .toEqual(['https://caller.example/err?errorCode=unknown_error&errorMessage=Cancelled']);
        expect(existsSync(note)).toBe(false);
        expect((await host.recorded(mark)).some((entry) => entry.call === 'read_file')).toBe(false);

        await reloadListening(host, main, 'main');
        await emitLink(driver, link);
        await dialog.getByText(question).waitFor(WAIT);
        await dialog.getByRole('button', { name: 'Insert' }).click();
        await toast(main, 'Created: Ref');
        expect(readFileSync(note, 'utf8')).toBe('outside text');
      });
    } finally {
      await context.close();
    }
  });

  test('bad links give their texts and write nothing', async ({ host, page: open, browser }) => {
    host.seedWorkspaces([{ uuid: WORK, name: 'Work' }]);
    const main = await open(`/workspace/${WORK}/notes`, 'main');
    await listening(host, 'main');
    await host.focus('main');
    const folder = host.workspacePath(WORK);
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const cases = [
          { url: 'vellaris://frobnicate?x=1', text: 'Unknown deep link action: frobnicate' },
          { url: 'vellaris://open', text: "Missing path parameter for 'open' action" },
          {
            url: 'vellaris://daily?date=nonsense&content=x',
            text: 'Could not parse date: "nonsense"',
          },
          {
            url: 'vellaris://open?path=a&workspace=Nowhere',
            text: 'Workspace "Nowhere" not found',
          },
          { url: 'vellaris://create?path=../escape&content=x', text: 'Error saving file' },
        ];
        for (const { url, text } of cases) {
          await reloadListening(host, main, 'main');
          await emitLink(driver, url);
          await toast(main, text);
        }
        expect(readdirSync(folder).filter((name) => !name.startsWith('.'))).toEqual([]);
        expect(existsSync(join(host.runDir, 'escape.md'))).toBe(false);
      });
    } finally {
      await context.close();
    }
  });
});
