// The document windows in real Chromium against the real back end: an
// outside Markdown file in its own window (saving, changes made by other
// programs, closing that waits for a conflict, adding it to a workspace),
// and a note in its own window beside the main window's tab of it.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { BrowserContext, Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Panes from '@/lib/panes';

import { expect, test } from './support/fixtures';
import { openDriverPage } from './support/harness';
import type { DriverHost, TestHost } from './support/harness';

const W1 = '55555555-5555-4555-8555-555555555555';
const DRIVER = 'ws-00000000-0000-4000-8000-000000000000';
const WAIT = { timeout: 30_000, interval: 50 };
const REFUSAL = 'Resolve the external edit conflict before closing';

type Driver = Page;

function drive<A>(driver: Driver, body: (host: DriverHost, arg: A) => Promise<unknown>, arg: A) {
  return driver.evaluate(
    ({ source, arg }) => {
      const host = (window as unknown as { vellarisHost: DriverHost }).vellarisHost;
      return (new Function(`return (${source})`)() as typeof body)(host, arg as A);
    },
    { source: body.toString(), arg },
  );
}

async function callsOf(host: TestHost, label: string, call: string, since = 0) {
  return (await host.recorded(since)).filter(
    (entry) => entry.window === label && entry.call === call,
  );
}

/** A Markdown file outside every workspace, under the run's folder. */
function outsideFile(host: TestHost, text: string): string {
  const folder = join(host.runDir, 'Desktop');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'Plan.md');
  writeFileSync(file, text);
  return file;
}

/**
 * Asks the back end for the file's window as a second launch would, and
 * opens the page the host routed there under the window's label.
 */
async function openExternal(
  host: TestHost,
  driver: Driver,
  open: (path: string, label?: string) => Promise<Page>,
  file: string,
): Promise<{ page: Page; label: string; session: string }> {
  const mark = await host.mark();
  await drive(driver, (h, fileUrl) => h.invoke('open_external_document_window', { fileUrl }), file);
  const [built] = (await host.recorded(mark)).filter(
    (entry) => entry.call === 'window-host|build_window',
  );
  const label = String(built?.args.label);
  const route = String(built?.args.route);
  expect(label).toMatch(/^external-/);
  const session = label.slice('external-'.length);
  expect(route).toBe(`/popout/external/${session}`);
  const page = await open(route, label);
  await externalEditor(page, session).waitFor(WAIT);
  // It takes the focus, at its start, once it is ready.
  await page.waitForFunction(
    (id) => document.activeElement?.id === id && window.getSelection()?.anchorOffset === 0,
    `external-editor-${session}`,
    { timeout: WAIT.timeout },
  );
  return { page, label, session };
}

const externalEditor = (page: Page, session: string) =>
  page.locator(
    `[data-testid="note-editor"][data-content-applied] #external-editor-${session}[contenteditable="true"]`,
  );

/** Puts the caret at the end of the editor's last block of that kind and types. */
async function typeAtEnd(page: Page, editorId: string, text: string, block = 'p'): Promise<void> {
  await page.locator(`#${editorId} > ${block}`).last().click();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

/** Raises a close request at the window as the host does; answers whether the page allowed it. */
async function requestClose(host: TestHost, driver: Driver, label: string, requestId: number) {
  await drive(
    driver,
    (h, { label, requestId }) => h.emitTo(label, 'window://close-requested', { requestId }),
    { label, requestId },
  );
  let allow: unknown;
  await expect
    .poll(async () => {
      const answers = await callsOf(host, label, 'window|answer_close_request');
      allow = answers.find((entry) => entry.args.requestId === requestId)?.args.allow;
      return allow !== undefined;
    }, WAIT)
    .toBe(true);
  return allow;
}

async function withDriver<T>(
  context: BrowserContext,
  host: TestHost,
  body: (d: Driver) => Promise<T>,
) {
  const driver = await openDriverPage(context, host, DRIVER);
  return body(driver);
}

describe('the external-document window', () => {
  test('shows the file, saves typing, shows a conflict with another program, and closes only once it may', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const file = outsideFile(host, '---\ntitle: Plan\n---\n# Plan\n\nBody\n');
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const { page, label, session } = await openExternal(host, driver, open, file);
        const editorId = `external-editor-${session}`;
        await expect.poll(() => page.getByTestId('external-name').textContent(), WAIT).toBe('Plan');
        expect(await page.getByTestId('external-parent').textContent()).toBe('Desktop');
        expect(await page.locator(`#${editorId} pre`).textContent()).toContain('title: Plan');
        await expect
          .poll(
            async () => (await callsOf(host, label, 'set_window_title_safe')).at(-1)?.args,
            WAIT,
          )
          .toEqual({ title: 'Plan — Vellaris' });

        await typeAtEnd(page, editorId, ' more');
        await expect
          .poll(() => readFileSync(file, 'utf8'), WAIT)
          .toBe('---\ntitle: Plan\n---\n# Plan\n\nBody more\n');

        // Another program writes while typing waits for its save: the clock
        // holds the save back until the change has been seen.
        await page.clock.install();
        await typeAtEnd(page, editorId, ' mine');
        writeFileSync(file, 'Theirs\n');
        const bar = page.getByTestId('external-conflict-bar');
        await bar.waitFor(WAIT);
        expect(await bar.textContent()).toContain(
          'This file changed in another app. Choose which version to keep.',
        );
        await page.clock.resume();
        expect(await page.getByRole('button', { name: 'Add to workspace' }).isDisabled()).toBe(
          true,
        );

        expect(await requestClose(host, driver, label, 1)).toBe(false);
        await page.getByText(REFUSAL).waitFor(WAIT);
        expect(readFileSync(file, 'utf8')).toBe('Theirs\n');
        expect(await page.locator(`#${editorId}`).textContent()).toContain('Body more mine');

        rmSync(file);
        expect(await requestClose(host, driver, label, 2)).toBe(true);
        expect(existsSync(file)).toBe(false);
      });
    } finally {
      await context.close();
    }
  });

  test('a session that does not exist says so and closes its window', async ({
    host,
    page: open,
  }) => {
    const label = 'external-0000';
    const page = await open('/popout/external/0000', label);
    await page.getByText('Could not open document').waitFor(WAIT);
    await expect
      .poll(async () => (await callsOf(host, label, 'window|destroy')).length, WAIT)
      .toBe(1);
    expect(await callsOf(host, label, 'watch_external_document')).toEqual([]);
  });

  test('"Keep my edits" writes the editor\'s text over the other version', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const file = outsideFile(host, 'Draft\n');
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const { page, label, session } = await openExternal(host, driver, open, file);
        await page.clock.install();
        await typeAtEnd(page, `external-editor-${session}`, ' two');
        writeFileSync(file, 'Theirs\n');
        await page.getByTestId('external-conflict-bar').waitFor(WAIT);
        await page.clock.resume();
        await page.getByRole('button', { name: 'Keep my edits' }).click();
        await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('Draft two\n');
        await page.getByTestId('external-conflict-bar').waitFor({ state: 'detached', ...WAIT });
        const saves = await callsOf(host, label, 'save_external_document');
        expect(saves.at(-1)?.args).toMatchObject({ markdown: 'Draft two\n', force: true });
        expect(await requestClose(host, driver, label, 1)).toBe(true);
      });
    } finally {
      await context.close();
    }
  });

  test('"Add to workspace" copies the file into the workspace, opens it in the window that shows it, and goes', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const file = outsideFile(host, '---\ntitle: Plan\n---\n# Plan\n');
    const main = await open(`/workspace/${W1}/notes`, 'main');
    await main.getByTestId('pane-layout').waitFor(WAIT);
    await expect
      .poll(async () => (await callsOf(host, 'main', 'set_current_window_workspace')).length, WAIT)
      .toBeGreaterThan(0);
    const context = await browser.newContext();
    try {
      await withDriver(context, host, async (driver) => {
        const { page, label, session } = await openExternal(host, driver, open, file);
        await typeAtEnd(page, `external-editor-${session}`, ' added', 'h1');
        await page.getByRole('button', { name: 'Add to workspace' }).click();
        await page.getByRole('dialog', { name: 'Add to workspace' }).getByText('One').click();

        const copied = join(host.workspacePath(W1), 'Plan.md');
        await expect.poll(() => existsSync(copied), WAIT).toBe(true);
        expect(readFileSync(copied, 'utf8')).toBe('---\ntitle: Plan\n---\n# Plan added\n');
        // Saved before it was copied.
        expect(readFileSync(file, 'utf8')).toBe('---\ntitle: Plan\n---\n# Plan added\n');
        await expect
          .poll(async () => (await callsOf(host, label, 'window|destroy')).length, WAIT)
          .toBe(1);
        const [opened] = await callsOf(host, label, 'open_workspace_in_new_window');
        expect(opened?.args).toEqual({ workspaceUuid: W1, route: 'notes?finderFile=Plan.md' });
        await expect
          .poll(
            () => main.locator('[data-testid="tab-strip"] [role="tab"]').allTextContents(),
            WAIT,
          )
          .toEqual(['Plan']);
      });
    } finally {
      await context.close();
    }
  });
});

interface PanesWindow {
  vellarisTest: { panes: typeof Panes.layoutService };
}

describe('the note window', () => {
  test("edits and saves its note, the main window's tab takes the text, and Ctrl+W closes it", async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One', files: { 'Ideas.md': '# Ideas\n\nfirst\n' } }]);
    const file = join(host.workspacePath(W1), 'Ideas.md');
    const main = await open(`/workspace/${W1}/notes`, 'main');
    await main.getByTestId('pane-layout').waitFor(WAIT);
    const tabId = await main.evaluate(async (ws) => {
      const panes = (window as unknown as PanesWindow).vellarisTest.panes;
      const { layout } = await panes.getWorkspaceData(ws);
      const result = await panes.createOrActivateTab(
        ws,
        layout!.focusedPaneId ?? layout!.rootPaneId,
        {
          contentType: 'file',
          fileId: 'Ideas.md',
          category: 'notes',
          title: 'Ideas',
          forceCreate: true,
        },
      );
      return result.tab.id;
    }, W1);
    const mainEditor = main.locator(`#editor-${tabId}`);
    await expect.poll(() => mainEditor.textContent(), WAIT).toContain('first');

    const context = await browser.newContext();
    const driver = await openDriverPage(context, host, DRIVER);
    const mark = await host.mark();
    await drive(
      driver,
      (h, ws) => h.invoke('open_note_in_new_window', { workspaceUuid: ws, fileId: 'Ideas.md' }),
      W1,
    );
    const [built] = (await host.recorded(mark)).filter(
      (entry) => entry.call === 'window-host|build_window',
    );
    const label = String(built?.args.label);
    expect(label).toMatch(/^note-/);
    expect(built?.args.route).toBe(`/popout/workspace/${W1}/note?file=Ideas.md`);
    const popout = await open(String(built?.args.route), label);
    const editor = popout.locator(
      '#note-popout-scroll[data-content-applied] #note-popout-editor[contenteditable="true"]',
    );
    await editor.waitFor(WAIT);
    await expect
      .poll(async () => (await callsOf(host, label, 'set_window_title_safe')).at(-1)?.args, WAIT)
      .toEqual({ title: 'Ideas — Vellaris' });
    await typeAtEnd(popout, 'note-popout-editor', ' second');
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('# Ideas\n\nfirst second\n');
    await expect.poll(() => mainEditor.textContent(), WAIT).toContain('first second');

    await editor.press('Control+w');
    await expect
      .poll(async () => (await callsOf(host, label, 'window|close')).length, WAIT)
      .toBe(1);
  });
});
