// The real desktop application under Xvfb: the main window shows the built
// interface, revealed by the page itself and shown by it (the host creates the
// main window hidden).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { describe, expect, it } from 'vitest';

const REPO_ROOT = resolve(import.meta.dirname, '..', '..');
const APP = process.env.VELLARIS_APP ?? join(REPO_ROOT, 'build', 'ui', 'vellaris-test-app');
const SCREENSHOT = resolve(import.meta.dirname, '..', 'test-results', 'desktop-main.png');

describe.skipIf(!existsSync(APP))('the desktop application', () => {
  it('shows the interface in its main window', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    mkdirSync(resolve(SCREENSHOT, '..'), { recursive: true });
    const child = spawn('dbus-run-session', ['--', 'xvfb-run', '-a', APP], {
      env: {
        ...process.env,
        VELLARIS_DATA_DIR: dataDir,
        VELLARIS_TEST_CONTROL: '1',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
      // Its own process group: the bus, the X server and the web processes end with it.
      detached: true,
    });
    const exited = new Promise((done) => child.once('exit', done));
    const messages: Record<string, unknown>[] = [];
    const waiters: (() => void)[] = [];
    createInterface({ input: child.stdout }).on('line', (line) => {
      try {
        messages.push(JSON.parse(line) as Record<string, unknown>);
        waiters.splice(0).forEach((wake) => wake());
      } catch {
        // Not a control line.
      }
    });
    const next = async (test: (message: Record<string, unknown>) => boolean) => {
      for (;;) {
        const found = messages.find(test);
        if (found) return found;
        await new Promise<void>((wake) => waiters.push(wake));
      }
    };
    const request = async (id: number, body: Record<string, unknown>) => {
      child.stdin.write(`${JSON.stringify({ id, ...body })}\n`);
      return next((message) => message.id === id);
    };
    try {
      await next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          async () =>
            (
              await request(Date.now(), {
                op: 'eval',
                script:
                  "return document.documentElement.classList.contains('vellaris-startup-ready') && document.body.innerText.includes('Writing without friction.')",
              })
            ).ok,
          { timeout: 15_000 },
        )
        .toBe(true);
      const fallback = await request(1, {
        op: 'eval',
        script: "return performance.getEntriesByName('vellaris:startup-fallback').length",
      });
      expect(fallback.ok).toBe(0);
      expect((await request(2, { op: 'snapshot', path: SCREENSHOT })).ok).toBe(true);
      expect(statSync(SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      child.stdin.end();
      process.kill(-child.pid!, 'SIGTERM');
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
