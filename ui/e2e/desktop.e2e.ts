// The real desktop application under Xvfb: the main window shows the built
// interface, revealed by the page itself and shown by it (the host creates the
// main window hidden).
import { spawn } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { describe, expect, it } from 'vitest';

import { seededStore } from './support/harness';

const REPO_ROOT = resolve(import.meta.dirname, '..', '..');
const APP = process.env.VELLARIS_APP ?? join(REPO_ROOT, 'build', 'ui', 'vellaris-test-app');
const RESULTS = resolve(import.meta.dirname, '..', 'test-results');
const SCREENSHOT = join(RESULTS, 'desktop-main.png');
const TREE_SCREENSHOT = join(RESULTS, 'desktop-tree.png');
const PANES_SCREENSHOT = join(RESULTS, 'desktop-panes.png');
const CALENDAR_SCREENSHOT = join(RESULTS, 'desktop-calendar.png');

type Message = Record<string, unknown>;

/** The session variables a second launch needs to reach the running application. */
const SESSION_VARIABLES = ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'XAUTHORITY'] as const;

/** The application under Xvfb on `dataDir`, driven through its control channel. */
function launchApp(dataDir: string) {
  const sessionFile = join(dataDir, 'session.env');
  // The wrapper writes down its bus and display, then becomes the application.
  const wrapper = `printf '%s\\n' ${SESSION_VARIABLES.map((name) => `"$${name}"`).join(' ')} > "$1"; shift; exec "$@"`;
  const child = spawn(
    'dbus-run-session',
    ['--', 'xvfb-run', '-a', 'sh', '-c', wrapper, 'session', sessionFile, APP],
    {
      env: {
        ...process.env,
        VELLARIS_DATA_DIR: dataDir,
        VELLARIS_TEST_CONTROL: '1',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
      // Its own process group: the bus, the X server and the web processes end with it.
      detached: true,
    },
  );
  const exited = new Promise((done) => child.once('exit', done));
  const messages: Message[] = [];
  const waiters: (() => void)[] = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      messages.push(JSON.parse(line) as Message);
      waiters.splice(0).forEach((wake) => wake());
    } catch {
      // Not a control line.
    }
  });
  const next = async (test: (message: Message) => boolean) => {
    for (;;) {
      const found = messages.find(test);
      if (found) return found;
      await new Promise<void>((wake) => waiters.push(wake));
    }
  };
  let ids = 0;
  const request = async (body: Message) => {
    ids += 1;
    const id = ids;
    child.stdin.write(`${JSON.stringify({ id, ...body })}\n`);
    return next((message) => message.id === id);
  };
  const evaluate = async (script: string) => (await request({ op: 'eval', script })).ok;
  const stop = async () => {
    child.stdin.end();
    process.kill(-child.pid!, 'SIGTERM');
    await exited;
  };
  /** Starts the application again with `args` in the same session; answers its exit status. */
  const launchAgain = async (args: string[]) => {
    const values = readFileSync(sessionFile, 'utf8').split('\n');
    const session = Object.fromEntries(SESSION_VARIABLES.map((name, i) => [name, values[i] ?? '']));
    const second = spawn(APP, args, {
      env: {
        ...process.env,
        ...session,
        VELLARIS_DATA_DIR: dataDir,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: 'ignore',
    });
    return new Promise<number | null>((done) => second.once('exit', done));
  };
  return { next, request, evaluate, stop, launchAgain };
}

describe.skipIf(!existsSync(APP))('the desktop application', () => {
  it('shows the interface in its main window', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    mkdirSync(RESULTS, { recursive: true });
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () =>
            app.evaluate(
              "return document.documentElement.classList.contains('vellaris-startup-ready') && document.body.innerText.includes('Writing without friction.')",
            ),
          { timeout: 15_000 },
        )
        .toBe(true);
      // Ready on its own, whether or not a busy machine let the fallback reveal it first.
      await expect
        .poll(
          () =>
            app.evaluate(
              "return performance.getEntriesByName('vellaris:startup-unblocked').length",
            ),
          { timeout: 15_000 },
        )
        .toBe(1);
      expect((await app.request({ op: 'snapshot', path: SCREENSHOT })).ok).toBe(true);
      expect(statSync(SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('places the tab strips of two panes in the top bar', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '22222222-2222-4222-8222-222222222222';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const press = (code: string) =>
      app.evaluate(
        `document.dispatchEvent(new KeyboardEvent('keydown', { code: '${code}', key: '', ctrlKey: true, bubbles: true })); return true`,
      );
    const count = (selector: string) =>
      app.evaluate(`return document.querySelectorAll('${selector}').length`);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect.poll(() => count('[data-testid="pane-layout"]'), { timeout: 20_000 }).toBe(1);
      await press('KeyT');
      // The split acts on the focused tab: wait until the new tab is the active one,
      // not merely drawn (on a busy machine the two come apart).
      await expect
        .poll(() => count('[data-testid="top-bar"] [role="tab"][aria-selected="true"]'), {
          timeout: 20_000,
        })
        .toBe(1);
      await press('Backslash');
      await expect.poll(() => count('[data-testid="pane"]'), { timeout: 20_000 }).toBe(2);
      await expect
        .poll(() => count('[data-testid="top-bar"] [role="tab"]'), { timeout: 20_000 })
        .toBe(2);
      // Each strip lies over its own pane.
      const aligned = await app.evaluate(`
        const panes = [...document.querySelectorAll('[data-testid="pane"]')];
        const strips = [...document.querySelectorAll('[data-testid="top-bar"] [data-testid="tab-strip"]')];
        return panes.every((pane) => strips.some((strip) => {
          const a = pane.getBoundingClientRect();
          const b = strip.getBoundingClientRect();
          return Math.abs(a.left - b.left) < 2 && Math.abs(a.width - b.width) < 2;
        }));`);
      expect(aligned).toBe(true);
      expect((await app.request({ op: 'snapshot', path: PANES_SCREENSHOT })).ok).toBe(true);
      expect(statSync(PANES_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('opens a Markdown file of a workspace handed over by a second launch as a tab', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(join(folder, 'Plans'), { recursive: true });
    writeFileSync(join(folder, 'Plans', 'Q3.md'), '# Q3\n');
    const uuid = '33333333-3333-4333-8333-333333333333';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const tabs = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]')].map((tab) => tab.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () =>
            app.evaluate(`return document.querySelectorAll('[data-testid="pane-layout"]').length`),
          { timeout: 20_000 },
        )
        .toBe(1);
      expect(await tabs()).toEqual([]);
      expect(await app.launchAgain([join(folder, 'Plans', 'Q3.md')])).toBe(0);
      await expect.poll(tabs, { timeout: 30_000 }).toEqual(['Plans/Q3']);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('opens the note a vellaris link of a second launch names', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(join(folder, 'Projects'), { recursive: true });
    writeFileSync(join(folder, 'Projects', 'Plan.md'), '# Plan\n');
    const uuid = '44444444-4444-4444-8444-444444444444';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Work', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const tabs = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]')].map((tab) => tab.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      // The link is taken once the window listens for links (the launching-link check is done).
      await expect
        .poll(
          () =>
            app.evaluate(
              "return sessionStorage.getItem('vellaris_initial_deeplink_checked') === 'true'",
            ),
          { timeout: 30_000 },
        )
        .toBe(true);
      expect(await tabs()).toEqual([]);
      expect(await app.launchAgain(['vellaris://open?path=Projects/Plan&workspace=Work'])).toBe(0);
      await expect.poll(tabs, { timeout: 30_000 }).toEqual(['Projects/Plan']);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('shows the notes tree in the global sidebar', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '22222222-2222-4222-8222-222222222222';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const rows = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[role="tree"] [role="treeitem"]')].map((row) => row.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () => app.evaluate(`return document.body.innerText.includes('No files in workspace')`),
          {
            timeout: 20_000,
          },
        )
        .toBe(true);
      // The new-note button makes the note through the file service; the tree shows its row.
      await app.evaluate(
        `document.querySelector('button[aria-label="New Note at Root"]').click(); return true`,
      );
      await expect.poll(rows, { timeout: 20_000 }).toEqual(['Untitled']);
      expect(existsSync(join(folder, 'Untitled.md'))).toBe(true);
      expect((await app.request({ op: 'snapshot', path: TREE_SCREENSHOT })).ok).toBe(true);
      expect(statSync(TREE_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('honours content-visibility, which keeps typing in a large note fast', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      // A block far below the viewport with content-visibility: auto is skipped: no layout inside it.
      const skipped = await app.evaluate(`
        const far = document.createElement('div');
        far.style.cssText = 'position: absolute; top: 100000px; content-visibility: auto; contain-intrinsic-size: auto 20px';
        const inner = document.createElement('div');
        inner.style.height = '500px';
        far.append(inner);
        document.body.append(far);
        const supported = CSS.supports('content-visibility', 'auto');
        const height = far.getBoundingClientRect().height;
        far.remove();
        return { supported, height };`);
      console.info(`WebKitGTK content-visibility: ${JSON.stringify(skipped)}`);
      expect(skipped).toEqual({ supported: true, height: 20 });
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('shows the sidebar calendar in week mode', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Days');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '66666666-6666-4666-8666-666666666666';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Days', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(() => app.evaluate(`return Boolean(document.querySelector('[data-week]'))`), {
          timeout: 20_000,
        })
        .toBe(true);
      // A week number opens that week's note, which puts the grid in week mode.
      await app.evaluate(`document.querySelector('[data-week]').click(); return true`);
      await expect
        .poll(
          () =>
            app.evaluate(
              `return document.querySelector('[data-testid="calendar"]').dataset.weekMode === 'true'`,
            ),
          { timeout: 20_000 },
        )
        .toBe(true);
      expect((await app.request({ op: 'snapshot', path: CALENDAR_SCREENSHOT })).ok).toBe(true);
      expect(statSync(CALENDAR_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
