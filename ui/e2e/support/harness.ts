// Runs the real back end behind the loopback test host and drives Debian's
// Chromium against the built interface (ui/dist).
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';
import type { Browser, BrowserContext, Page } from 'playwright-core';

import type { RootState } from '@/lib/store/rootReducer';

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
  stop(): Promise<void>;
}

export async function startTestHost(seed?: { store?: unknown }): Promise<TestHost> {
  const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-e2e-'));
  if (seed?.store !== undefined) {
    writeFileSync(join(dataDir, '.store.dat'), JSON.stringify({ store: seed.store }));
  }
  const child: ChildProcess = spawn(
    testHostBinary(),
    ['--data-dir', dataDir, '--root', join(UI_ROOT, 'dist')],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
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

/** A page with its errors collected, so a test can insist there were none. */
export async function openPage(context: BrowserContext): Promise<Page & { errors: string[] }> {
  const page = (await context.newPage()) as Page & { errors: string[] };
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  return page;
}

/** Dispatches actions in the page's own store (exposed only under the test host). */
export async function dispatch(page: Page, ...actions: unknown[]): Promise<void> {
  await page.waitForFunction(() => 'vellarisTestStore' in window);
  await page.evaluate((list) => {
    const store = (window as unknown as { vellarisTestStore: { dispatch(a: unknown): void } })
      .vellarisTestStore;
    for (const action of list) store.dispatch(action);
  }, actions);
}

/** The page's whole store state. */
export async function pageState(page: Page): Promise<RootState> {
  await page.waitForFunction(() => 'vellarisTestStore' in window);
  return page.evaluate(() =>
    (
      window as unknown as { vellarisTestStore: { getState(): unknown } }
    ).vellarisTestStore.getState(),
  ) as Promise<RootState>;
}

/** Waits until the store file satisfies `test`. */
export async function waitForStored(
  host: TestHost,
  test: (state: Record<string, unknown>) => boolean,
  timeoutMs = 10_000,
): Promise<Record<string, unknown>> {
  const started = Date.now();
  for (;;) {
    const state = host.storedState();
    if (state && test(state)) return state;
    if (Date.now() - started > timeoutMs) {
      throw new Error(`store file never matched; last: ${JSON.stringify(state)}`);
    }
    await new Promise((done) => setTimeout(done, 100));
  }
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
