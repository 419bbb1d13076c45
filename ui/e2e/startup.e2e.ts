// The deferred start-up services against the real back end: the heading
// index follows the workspaces, the quick-capture shortcut follows the tray,
// the double-Ctrl switch follows the workspace's setting, files handed over
// by a second launch reach the window of their workspace, and menu actions
// act in the focused window only.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { describe } from 'vitest';

import { DELETE_WORKSPACE, SET_APP_SETTINGS, UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';

import { expect, test } from './support/fixtures';
import { dispatch, openDriverPage, pageState } from './support/harness';
import type { DriverHost, TestHost } from './support/harness';

const W1 = '11111111-1111-4111-8111-111111111111';
const W2 = '22222222-2222-4222-8222-222222222222';

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** Opens a page that records every call it sends to the host from its first one. */
async function recordingPage(
  browser: Browser,
  url: string,
): Promise<{ page: Page; calls: Call[]; close(): Promise<void> }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const calls: Call[] = [];
  page.on('websocket', (socket) =>
    socket.on('framesent', (frame) => {
      try {
        const message = JSON.parse(String(frame.payload)) as Partial<Call>;
        if (typeof message.cmd === 'string')
          calls.push({ cmd: message.cmd, args: message.args ?? {} });
      } catch {
        // Not a call.
      }
    }),
  );
  await page.goto(url);
  await page.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 30_000 });
  return { page, calls, close: () => context.close() };
}

const argsOf = (calls: Call[], cmd: string) =>
  calls.filter((call) => call.cmd === cmd).map((call) => call.args);

describe('the deferred start-up services', () => {
  test('keep the heading index in step with the current and the removed workspaces', async ({
    host,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'One' },
      { uuid: W2, name: 'Two' },
    ]);
    const first = await recordingPage(browser, host.pageUrl(`/workspace/${W1}/notes`));
    try {
      await expect
        .poll(() => argsOf(first.calls, 'sync_heading_index'), { timeout: 20_000 })
        .toEqual([{ workspaceId: W1, workspacePath: host.workspacePath(W1) }]);
      await dispatch(first.page, DELETE_WORKSPACE({ uuid: W2 }));
      await expect
        .poll(() => argsOf(first.calls, 'remove_heading_workspace'), { timeout: 20_000 })
        .toEqual([{ workspaceId: W2 }]);
      expect(argsOf(first.calls, 'sync_heading_index')).toHaveLength(1);
    } finally {
      await first.close();
    }
  });

  test('register the quick-capture shortcut while the tray shows, and follow the double-Ctrl setting', async ({
    host,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const { page, calls, close } = await recordingPage(
      browser,
      host.pageUrl(`/workspace/${W1}/notes`),
    );
    type Recorded = { window: string; call: string; args: { shortcut?: string } }[];
    const shortcutCalls = async () =>
      ((await (await page.request.get(`${host.url}__test/recorded`)).json()) as Recorded)
        .filter((entry) => entry.call.startsWith('global-shortcut|'))
        .map((entry) => `${entry.window} ${entry.call} ${entry.args.shortcut}`);
    try {
      await expect
        .poll(shortcutCalls, { timeout: 20_000 })
        .toEqual([
          'main global-shortcut|unregister Ctrl+Alt+Space',
          'main global-shortcut|register Ctrl+Alt+Space',
        ]);
      await expect
        .poll(() => argsOf(calls, 'set_double_modifier_quick_capture_enabled'))
        .toEqual([{ enabled: false }]);

      await dispatch(
        page,
        UPDATE_WORKSPACE_SETTINGS({
          uuid: W1,
          settings: { quickCapture: { doubleModifierCaptureEnabled: true } },
        }),
      );
      await expect
        .poll(() => argsOf(calls, 'set_double_modifier_quick_capture_enabled'))
        .toEqual([{ enabled: false }, { enabled: true }]);

      await dispatch(page, SET_APP_SETTINGS({ hideSystemTray: true }));
      await expect
        .poll(shortcutCalls)
        .toEqual([
          'main global-shortcut|unregister Ctrl+Alt+Space',
          'main global-shortcut|register Ctrl+Alt+Space',
          'main global-shortcut|unregister Ctrl+Alt+Space',
        ]);
      await expect
        .poll(() => argsOf(calls, 'set_double_modifier_quick_capture_enabled'))
        .toEqual([{ enabled: false }, { enabled: true }, { enabled: false }]);
    } finally {
      await close();
    }
  });
});

/** The driver page's window: a workspace window of its own, so it takes no page's label. */
const DRIVER = 'ws-00000000-0000-4000-8000-000000000000';

interface DriverWindow {
  vellarisHost: DriverHost;
}

/** The calls of `call` made by window `label` after `mark`. */
async function callsAfter(host: TestHost, mark: number, label: string, call: string) {
  return (await host.recorded(mark)).filter(
    (entry) => entry.window === label && entry.call === call,
  );
}

/**
 * Waits until the page's window registered its workspace with the back end and
 * showed itself on its first frame: a test that counts the window's later shows
 * must not count that one, which comes late on a busy machine.
 */
async function registered(host: TestHost, label: string, uuid: string): Promise<void> {
  await expect
    .poll(
      async () => {
        const calls = (await host.recorded()).filter((entry) => entry.window === label);
        const workspaceSet = calls.some(
          (entry) =>
            entry.call === 'set_current_window_workspace' &&
            entry.args.workspaceUuid === uuid &&
            entry.ok === true,
        );
        return workspaceSet && calls.some((entry) => entry.call === 'window|show');
      },
      { timeout: 30_000 },
    )
    .toBe(true);
}

describe('files handed over by the operating system', () => {
  test('open in the window that shows their workspace, once per request, and outside every workspace in a document window', async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'One', files: { 'Plans/Q3.md': '# Q3\n' } },
      { uuid: W2, name: 'Two' },
    ]);
    const main = await open(`/workspace/${W2}/notes`, 'main');
    const other = await open(`/workspace/${W1}/notes`, `ws-${W1}`);
    await registered(host, 'main', W2);
    await registered(host, `ws-${W1}`, W1);

    const inside = join(host.workspacePath(W1), 'Plans', 'Q3.md');
    let mark = await host.mark();
    await host.launch([inside]);
    // The main window classifies the file and hands it to the window of W1,
    // which comes forward on its own workspace's notes.
    await expect
      .poll(async () => (await callsAfter(host, mark, `ws-${W1}`, 'window|show')).length, {
        timeout: 30_000,
      })
      .toBe(1);
    const classified = await callsAfter(host, mark, 'main', 'classify_opened_file');
    expect(classified.map((entry) => entry.args.fileUrl)).toEqual([inside]);
    expect(new URL(other.url()).pathname).toBe(`/workspace/${W1}/notes`);
    expect((await pageState(main)).config.lastUsedWorkspace).toBe(W2);
    expect(await callsAfter(host, mark, 'main', 'open_external_document_window')).toEqual([]);

    // A request seen within ten seconds opens nothing more; a new one does.
    const context = await browser.newContext();
    try {
      const driver = await openDriverPage(context, host, DRIVER);
      mark = await host.mark();
      for (const requestId of ['again', 'again', 'fresh']) {
        await driver.evaluate(
          ({ label, payload }) =>
            (window as unknown as DriverWindow).vellarisHost.emitTo(
              label,
              'vellaris://open-workspace-file',
              payload,
            ),
          {
            label: `ws-${W1}`,
            payload: { workspaceUuid: W1, fileId: 'Plans/Q3.md', requestId },
          },
        );
      }
      // Payloads that name no workspace or no note are ignored.
      await driver.evaluate(
        ({ label }) =>
          (window as unknown as DriverWindow).vellarisHost.emitTo(
            label,
            'vellaris://open-workspace-file',
            { fileId: 'Plans/Q3.md', requestId: 'no-workspace' },
          ),
        { label: `ws-${W1}` },
      );
      // The window (focused by the hand-over) copies a link last: once it
      // has, it had taken every request before.
      await driver.evaluate(
        (payload) => (window as unknown as DriverWindow).vellarisHost.emit('menu-action', payload),
        { action: 'copy-vellaris-url', fileId: 'barrier.md' },
      );
      await expect
        .poll(
          async () =>
            (await callsAfter(host, mark, `ws-${W1}`, 'clipboard-manager|write_text')).length,
          { timeout: 30_000 },
        )
        .toBe(1);
      expect(await callsAfter(host, mark, `ws-${W1}`, 'window|show')).toHaveLength(2);
    } finally {
      await context.close();
    }

    const outsideFolder = join(host.runDir, 'elsewhere');
    mkdirSync(outsideFolder, { recursive: true });
    const outside = join(outsideFolder, 'Letter.md');
    writeFileSync(outside, '# Letter\n');
    mark = await host.mark();
    await host.launch([outside]);
    await expect
      .poll(
        async () =>
          (await callsAfter(host, mark, 'main', 'open_external_document_window')).map(
            (entry) => entry.args.fileUrl,
          ),
        { timeout: 30_000 },
      )
      .toEqual([outside]);
    expect(await callsAfter(host, mark, `ws-${W1}`, 'window|show')).toEqual([]);
  });
});

describe('menu actions', () => {
  test('act in the focused window only', async ({ host, page: open, browser }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'One' },
      { uuid: W2, name: 'Two' },
    ]);
    const main = await open(`/workspace/${W1}/notes`, 'main');
    const other = await open(`/workspace/${W2}/notes`, `ws-${W2}`);
    await registered(host, 'main', W1);
    await registered(host, `ws-${W2}`, W2);
    const context = await browser.newContext();
    try {
      const driver = await openDriverPage(context, host, DRIVER);
      const menuAction = (action: string) =>
        driver.evaluate(
          (payload) =>
            (window as unknown as DriverWindow).vellarisHost.emit('menu-action', payload),
          { action },
        );
      const settingsOpen = async (page: Page) =>
        (await pageState(page)).appCommands.settingsDialog.isOpen;
      const focusMode = async (page: Page) => (await pageState(page)).appCommands.focusMode.active;

      await host.focus(`ws-${W2}`);
      await menuAction('open-settings');
      await expect.poll(() => settingsOpen(other), { timeout: 20_000 }).toBe(true);

      // Events reach a window in order: once the main window acted on the
      // second action, it had passed over the first.
      await host.focus('main');
      await menuAction('toggle-focus-mode');
      await expect.poll(() => focusMode(main), { timeout: 20_000 }).toBe(true);
      expect(await settingsOpen(main)).toBe(false);
      expect(await focusMode(other)).toBe(false);
    } finally {
      await context.close();
    }
  });

  test("copy-vellaris-url puts the note's open link on the clipboard and says so", async ({
    host,
    page: open,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'My Work' }]);
    const main = await open(`/workspace/${W1}/notes`, 'main');
    await registered(host, 'main', W1);
    const context = await browser.newContext();
    try {
      const driver = await openDriverPage(context, host, DRIVER);
      const mark = await host.mark();
      await driver.evaluate(
        (payload) => (window as unknown as DriverWindow).vellarisHost.emit('menu-action', payload),
        { action: 'copy-vellaris-url', fileId: 'Plans/Q3.md' },
      );
      await main.getByRole('status').getByText('Vellaris URL copied to clipboard').waitFor();
      const written = await callsAfter(host, mark, 'main', 'clipboard-manager|write_text');
      expect(written.map((entry) => entry.args.text)).toEqual([
        'vellaris://open?path=Plans%2FQ3.md&workspace=My%20Work',
      ]);
      const read = await driver.evaluate(() =>
        (window as unknown as DriverWindow).vellarisHost.invoke(
          'plugin:clipboard-manager|read_text',
          {},
        ),
      );
      expect(read).toBe('vellaris://open?path=Plans%2FQ3.md&workspace=My%20Work');
    } finally {
      await context.close();
    }
  });
});
