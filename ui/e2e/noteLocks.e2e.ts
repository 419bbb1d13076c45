// Locked notes in real Chromium against the real back end: before the
// window's frontmatter cache has read the workspace, and when that read
// fails, a note's editor follows the note's own frontmatter; once the cache
// has read, it follows the cache, in a note window as in the main window.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Frontmatter from '@/lib/frontmatter';

import { expect, test } from './support/fixtures';
import { openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };
const FILES = {
  'Locked.md': '---\nlocked: true\n---\n\nFixed\n',
  'Open.md': '---\nstatus: draft\n---\n\nLoose\n',
};

interface FrontmatterWindow {
  vellarisTest: { frontmatter: typeof Frontmatter };
}

/**
 * Routes the page's bridge to the host through the test from its next load
 * on: the cache's reads of indexed frontmatter are held until `release`, or
 * answered with an error every time.
 */
async function interceptFrontmatterReads(page: Page, mode: 'hold' | 'fail') {
  const held: (() => void)[] = [];
  let asked = 0;
  let released = false;
  await page.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      const call =
        typeof message === 'string' ? (JSON.parse(message) as { id?: number; cmd?: string }) : {};
      if (call.cmd !== 'get_indexed_frontmatter') {
        server.send(message);
        return;
      }
      asked += 1;
      if (mode === 'fail') ws.send(JSON.stringify({ id: call.id, error: 'database is locked' }));
      else if (released) server.send(message);
      else held.push(() => server.send(message));
    });
  });
  return {
    asked: () => asked,
    release: () => {
      released = true;
      for (const send of held.splice(0)) send();
    },
  };
}

/** Whether the page's cache has read the workspace, or given up after a failed read. */
const cacheState = (page: Page) =>
  page.evaluate(() => {
    const { frontmatterCache } = (window as unknown as FrontmatterWindow).vellarisTest.frontmatter;
    if (!frontmatterCache.ready) return 'loading';
    return frontmatterCache.loadFailed ? 'failed' : 'ready';
  });

/** The note's editor once its text is shown, editable or not. */
const shownEditor = (page: Page, fileId: string) =>
  page.locator(
    `[data-testid="note-editor"][data-note-id="${fileId}"][data-content-applied] .ProseMirror`,
  );

/** Clicks into the editor and types at its end; answers the editor's text after. */
async function typeInto(page: Page, fileId: string, text: string): Promise<string | null> {
  const editor = shownEditor(page, fileId);
  await editor.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  return editor.textContent();
}

const popoutRoute = (fileId: string) => `/popout/workspace/${W1}/note?file=${fileId}`;

describe('locked notes', () => {
  test.for([
    { fileId: 'Locked.md', text: 'Fixed', locked: true },
    { fileId: 'Open.md', text: 'Loose', locked: false },
  ])(
    'a note window follows the lock of $fileId before and after the cache has read',
    async ({ fileId, text, locked }, { host, page: open }) => {
      host.seedWorkspaces([{ uuid: W1, name: 'Locks', files: FILES }]);
      const file = join(host.workspacePath(W1), fileId);
      const popout = await open(popoutRoute(fileId), 'note-locks');
      await shownEditor(popout, fileId).waitFor(WAIT);
      const reads = await interceptFrontmatterReads(popout, 'hold');
      await popout.reload();
      await shownEditor(popout, fileId).waitFor(WAIT);
      await expect.poll(() => reads.asked(), WAIT).toBeGreaterThan(0);

      // Before the index is read, the note's own frontmatter decides.
      await expect
        .poll(() => shownEditor(popout, fileId).getAttribute('contenteditable'), WAIT)
        .toBe(String(!locked));
      if (locked) expect(await typeInto(popout, fileId, ' early')).toBe(text);

      reads.release();
      await expect.poll(() => cacheState(popout), WAIT).toBe('ready');
      await expect
        .poll(() => shownEditor(popout, fileId).getAttribute('contenteditable'), WAIT)
        .toBe(String(!locked));
      if (locked) {
        expect(await typeInto(popout, fileId, ' late')).toBe(text);
        expect(readFileSync(file, 'utf8')).toBe(FILES['Locked.md']);
      } else {
        await typeInto(popout, fileId, ' late');
        await expect
          .poll(() => readFileSync(file, 'utf8'), WAIT)
          .toBe('---\nstatus: draft\n---\n\nLoose late\n');
      }
    },
  );

  test('a locked note restored with the main window refuses the first keystrokes', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Locks', files: FILES }]);
    const page = await openWorkspacePage(host, open, W1);
    await openNoteTab(page, W1, 'Locked.md');
    await expect
      .poll(() => shownEditor(page, 'Locked.md').getAttribute('contenteditable'), WAIT)
      .toBe('false');

    const reads = await interceptFrontmatterReads(page, 'hold');
    await page.reload();
    await shownEditor(page, 'Locked.md').waitFor(WAIT);
    await expect.poll(() => reads.asked(), WAIT).toBeGreaterThan(0);
    expect(await typeInto(page, 'Locked.md', 'typed')).toBe('Fixed');

    reads.release();
    await expect.poll(() => cacheState(page), WAIT).toBe('ready');
    expect(await typeInto(page, 'Locked.md', 'typed')).toBe('Fixed');
    expect(readFileSync(join(host.workspacePath(W1), 'Locked.md'), 'utf8')).toBe(
      FILES['Locked.md'],
    );
  });

  test("when the index cannot be read, a note window follows the note's own frontmatter", async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Locks', files: FILES }]);
    const popout = await open(popoutRoute('Open.md'), 'note-locks');
    await shownEditor(popout, 'Open.md').waitFor(WAIT);
    await interceptFrontmatterReads(popout, 'fail');
    await popout.reload();
    await expect.poll(() => cacheState(popout), WAIT).toBe('failed');
    await expect
      .poll(() => shownEditor(popout, 'Open.md').getAttribute('contenteditable'), WAIT)
      .toBe('true');
    await typeInto(popout, 'Open.md', ' more');
    await expect
      .poll(() => readFileSync(join(host.workspacePath(W1), 'Open.md'), 'utf8'), WAIT)
      .toBe('---\nstatus: draft\n---\n\nLoose more\n');

    // The same window on the locked note: its own flag keeps it closed.
    await popout.goto(host.pageUrl(popoutRoute('Locked.md'), 'note-locks'));
    await shownEditor(popout, 'Locked.md').waitFor(WAIT);
    await expect.poll(() => cacheState(popout), WAIT).toBe('failed');
    expect(await typeInto(popout, 'Locked.md', ' more')).toBe('Fixed');
    expect(await shownEditor(popout, 'Locked.md').getAttribute('contenteditable')).toBe('false');
  });
});
