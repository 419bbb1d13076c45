// The harness itself: a run's workspaces are real folders, its Trash and git
// identity are its own, and the host's driver page, log and control helpers
// reach the real back end.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import { openDriverPage } from './support/harness';
import type { DriverHost } from './support/harness';

const W1 = '11111111-1111-4111-8111-111111111111';

interface DriverWindow {
  vellarisHost: DriverHost;
}

describe('the test harness', () => {
  test("a deleted note lands in the run's own Trash", async ({ host, browser }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One', files: { 'notes/gone.md': '# Gone\n' } }]);
    const workspace = host.workspacePath(W1);
    expect(host.trashDir.startsWith(host.runDir)).toBe(true);
    // vellaris-invoke works on the same data folder, as a user's script would.
    const read = await host.invoke('read_workspace_file_raw', {
      id: 'notes/gone.md',
      baseDir: workspace,
    });
    expect(read.code).toBe(0);
    expect(read.stdout).toContain('# Gone');

    const context = await browser.newContext();
    try {
      const driver = await openDriverPage(context, host, 'main');
      const mark = await host.mark();
      await driver.evaluate(
        (baseDir) =>
          (window as unknown as DriverWindow).vellarisHost.invoke('delete_file', {
            path: baseDir,
            id: 'notes/gone.md',
            baseDir,
          }),
        workspace,
      );
      expect(existsSync(join(workspace, 'notes', 'gone.md'))).toBe(false);
      const trashed = readdirSync(join(host.trashDir, 'files'));
      expect(trashed).toEqual(['gone.md']);
      expect(readFileSync(join(host.trashDir, 'files', 'gone.md'), 'utf8')).toBe('# Gone\n');
      const calls = await host.recorded(mark);
      expect(calls.map(({ window, call, ok }) => ({ window, call, ok }))).toEqual([
        { window: 'main', call: 'delete_file', ok: true },
      ]);
    } finally {
      await context.close();
    }
  });

  // A window reopened at once (a reload, a test's next page) can reach the
  // host before the host has seen its predecessor of the same label go: the
  // host refuses it, and it must connect again rather than wait for ever.
  test('a page whose label is still held boots once the page holding it has gone', async ({
    host,
    browser,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One', files: { 'a.md': 'a' } }]);
    const context = await browser.newContext();
    try {
      const booted = { timeout: 60_000 };
      const first = await context.newPage();
      await first.goto(host.pageUrl(`/workspace/${W1}/notes`, 'main'));
      await first.waitForFunction(() => 'vellarisTest' in window, undefined, booted);

      const second = await context.newPage();
      const errors: string[] = [];
      second.on('pageerror', (error) => errors.push(error.message));
      const refused = new Promise<void>((resolve) => {
        second.once('websocket', (socket) => socket.on('close', () => resolve()));
      });
      await second.goto(host.pageUrl(`/workspace/${W1}/notes`, 'main'));
      await refused;
      await first.close();
      await second.waitForFunction(() => 'vellarisTest' in window, undefined, booted);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
