// Runs the real back end behind the loopback test host and drives Debian's
// Chromium against the built interface (ui/dist).
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';
import type { Browser, Page } from 'playwright-core';

import type { AppState } from '@/app/store/savedSlices';

const UI_ROOT = resolve(import.meta.dirname, '..', '..');
const REPO_ROOT = resolve(UI_ROOT, '..');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** The test host binary: $VELLARIS_TEST_HOST, else the build folder test-ui.sh uses. */
export function testHostBinary(): string {
  const candidate =
    process.env.VELLARIS_TEST_HOST ?? join(REPO_ROOT, 'build', 'ui', 'vellaris-test-host');
  if (!existsSync(candidate)) {
    throw new Error(`No loopback test host at ${candidate}; run scripts/test-ui.sh`);
  }
  if (!existsSync(join(UI_ROOT, 'dist', 'index.html'))) {
    throw new Error('No built interface in ui/dist; run npm run build');
  }
  return candidate;
}

export interface TestHost {
  url: string;
  dataDir: string;
  /** The page URL that opens a window with this label (the first load carries the token). */
  pageUrl(path: string, label?: string): string;
  /** The store file's "store" key, as the back end last saved it. */
  storedState(): Record<string, unknown> | undefined;
  /** Writes the store file before any page opens it. */
  seed(store: unknown): void;
  stop(): Promise<void>;
}

export interface TestHostOptions {
  /** The pages to serve: the interface (default) or the test harness page. */
  root?: 'dist' | 'harness';
  /** Outside addresses this run points elsewhere (name → URL). */
  endpoints?: Record<string, string>;
}

/** The built test harness page (vite.harness.config.ts), which test-ui.sh builds. */
export const HARNESS_ROOT = join(UI_ROOT, 'harness-dist');

export async function startTestHost(options: TestHostOptions = {}): Promise<TestHost> {
  const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-e2e-'));
  const root = options.root === 'harness' ? HARNESS_ROOT : join(UI_ROOT, 'dist');
  if (!existsSync(root)) throw new Error(`No pages at ${root}; run scripts/test-ui.sh`);
  const args = ['--data-dir', dataDir, '--root', root];
  if (options.endpoints) {
    const file = join(dataDir, 'endpoints.json');
    writeFileSync(file, JSON.stringify(options.endpoints));
    args.push('--endpoints', file);
  }
  const child: ChildProcess = spawn(testHostBinary(), args, {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout! });
  const ready = await new Promise<{ url: string; token: string }>((resolvePromise, reject) => {
    child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
    lines.once('line', (line) =>
      resolvePromise(JSON.parse(line) as { url: string; token: string }),
    );
  });
  return {
    url: ready.url,
    dataDir,
    pageUrl: (path, label = 'main') =>
      `${ready.url.replace(/\/$/, '')}${path}?token=${ready.token}&label=${encodeURIComponent(label)}`,
    seed: (store) => {
      writeFileSync(join(dataDir, '.store.dat'), JSON.stringify({ store }));
    },
    storedState: () => {
      const file = join(dataDir, '.store.dat');
      if (!existsSync(file)) return undefined;
      return (JSON.parse(readFileSync(file, 'utf8')) as { store?: Record<string, unknown> }).store;
    },
    stop: async () => {
      const exited = new Promise((done) => child.once('exit', done));
      child.stdin?.end(); // the host ends with its standard input
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
}

interface TestWindow {
  vellarisTest: {
    store: { dispatch(action: unknown): void; getState(): unknown };
    flush(): Promise<boolean>;
  };
}

/** Dispatches actions (made with the interface's own action creators) in the page's store. */
export async function dispatch(page: Page, ...actions: unknown[]): Promise<void> {
  await page.evaluate((list) => {
    const { store } = (window as unknown as TestWindow).vellarisTest;
    for (const action of list) store.dispatch(action);
  }, actions);
}

/** Writes the page's pending store changes now; resolves once the file holds them. */
export async function flush(page: Page): Promise<void> {
  const saved = await page.evaluate(() => (window as unknown as TestWindow).vellarisTest.flush());
  if (!saved) throw new Error('the store file was not written');
}

/** The page's whole store state. */
export async function pageState(page: Page): Promise<AppState> {
  return page.evaluate(() =>
    (window as unknown as TestWindow).vellarisTest.store.getState(),
  ) as Promise<AppState>;
}

export function workspaceRecord(uuid: string, name: string, order: number) {
  return { uuid, name, path: `/tmp/${name}`, order, settings: {}, recentlySearched: [] };
}

export function seededStore(workspaces: { uuid: string; name: string }[]) {
  return {
    config: {
      workspaces: Object.fromEntries(
        workspaces.map((w, order) => [
          w.uuid,
          { uuid: w.uuid, name: w.name, path: `/tmp/${w.name}`, order },
        ]),
      ),
    },
    workspace: Object.fromEntries(
      workspaces.map((w, order) => [w.uuid, workspaceRecord(w.uuid, w.name, order)]),
    ),
    git: {},
    graph: {},
  };
}
