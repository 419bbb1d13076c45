// The deferred start-up services against the real back end: the heading
// index follows the workspaces, the quick-capture shortcut follows the tray,
// and the double-Ctrl switch follows the workspace's setting.
import type { Browser, Page } from 'playwright-core';
import { describe } from 'vitest';

import { DELETE_WORKSPACE, SET_APP_SETTINGS, UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';

import { expect, test } from './support/fixtures';
import { dispatch } from './support/harness';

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
