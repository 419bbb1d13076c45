// The desktop bridge carries a dropped file as large as the interface sends:
// 25 MiB of bytes as a list of numbers is about 100 MB of JSON.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { DESKTOP_APP, launchDesktopApp } from './support/desktopApp';

const SIZE = 25 * 1024 * 1024;

describe.skipIf(!existsSync(DESKTOP_APP))('the desktop bridge', () => {
  it('carries a 25 MiB file to store_file_to_workspace', { timeout: 300_000 }, async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-drop-'));
    const workspace = join(dataDir, 'workspace');
    mkdirSync(workspace);
    const app = launchDesktopApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      const stored = await app.request({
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
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
