// The desktop bridge carries a dropped file as large as the interface sends:
// 25 MiB of bytes as a list of numbers is about 100 MB of JSON.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { describe, expect, it } from 'vitest';

const REPO_ROOT = resolve(import.meta.dirname, '..', '..');
const APP = process.env.VELLARIS_APP ?? join(REPO_ROOT, 'build', 'ui', 'vellaris-test-app');
const SIZE = 25 * 1024 * 1024;

describe.skipIf(!existsSync(APP))('the desktop bridge', () => {
  it('carries a 25 MiB file to store_file_to_workspace', { timeout: 300_000 }, async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-drop-'));
    const workspace = join(dataDir, 'workspace');
    mkdirSync(workspace);
    const child = spawn('dbus-run-session', ['--', 'xvfb-run', '-a', APP], {
      env: {
        ...process.env,
        VELLARIS_DATA_DIR: dataDir,
        VELLARIS_TEST_CONTROL: '1',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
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
      const stored = await request(1, {
        op: 'eval',
        script: `const bytes = new Array(${SIZE}).fill(7);
          bytes[0] = 37;
          bytes[${SIZE - 1}] = 255;
          const entry = await window.vellarisHost.invoke('store_file_to_workspace', {
            name: 'large', file: bytes, path: ${JSON.stringify(workspace)}, extension: 'pdf' });
          return entry.id;`,
      });
      expect(stored).toMatchObject({ ok: '.files/large.pdf' });
      const written = readFileSync(join(workspace, '.files', 'large.pdf'));
      expect(written.length).toBe(SIZE);
      expect([written[0], written[1], written[SIZE - 1]]).toEqual([37, 7, 255]);
    } finally {
      child.stdin.end();
      process.kill(-child.pid!, 'SIGTERM');
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
