// Runs the real back end behind the loopback test host and drives Debian's
// Chromium against the built interface (ui/dist). Each host runs in a folder
// of its own: its data, its workspaces (real folders) and its HOME and XDG
// folders, so a delete lands in the run's Trash and git uses the run's identity.
import { execFile, spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve, sep } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium } from 'playwright-core';
import type { Browser, BrowserContext, Page } from 'playwright-core';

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

/** A workspace folder of the run: its files, relative path → content. */
export interface WorkspaceSeed {
  uuid: string;
  name: string;
  files?: Record<string, string | Uint8Array>;
}

/** One entry of the host's call log (GET /__test/recorded). */
export interface RecordedCall {
  seq: number;
  window: string;
  /** A command's name, "service|command" for a plugin call, "window-host|…" for the windows. */
  call: string;
  args: Record<string, unknown>;
  /** true, the error text, or null while the call runs. */
  ok: true | string | null;
  ms: number | null;
}

export interface TestHost {
  url: string;
  dataDir: string;
  /** The run's own folder: data, workspaces, HOME and the XDG folders all lie under it. */
  runDir: string;
  /** The host's HOME; its Trash is under `${home}/.local/share/Trash`. */
  home: string;
  trashDir: string;
  /** The page URL that opens a window with this label (the first load carries the token). */
  pageUrl(path: string, label?: string): string;
  /** The host's own driver page as a window of `label`: invoke, listen, emit, emitTo. */
  driverUrl(label: string): string;
  /** The store file's "store" key, as the back end last saved it. */
  storedState(): Record<string, unknown> | undefined;
  /** Writes the store file before any page opens it. */
  seed(store: unknown): void;
  /**
   * Makes real workspace folders under the run's folder and seeds the store
   * with them at their real paths; answers the seeded store.
   */
  seedWorkspaces(workspaces: WorkspaceSeed[]): ReturnType<typeof seededStore>;
  /** The folder of a seeded workspace. */
  workspacePath(uuid: string): string;
  /** The call log after `since` (a seq), in arrival order. */
  recorded(since?: number): Promise<RecordedCall[]>;
  /** The last seq so far: read the log from here on with `recorded(mark)`. */
  mark(): Promise<number>;
  /** Answers for the next open and save dialogs: a path, paths, or null for cancel. */
  queueDialogs(answers: (string | string[] | null)[]): Promise<void>;
  /** Gives a window the focus. */
  focus(label: string): Promise<void>;
  /** Hands the host a second launch's arguments (links, Markdown files). */
  launch(args: string[]): Promise<unknown>;
  /** Runs one command with vellaris-invoke on the host's data folder. */
  invoke(
    command: string,
    args?: unknown,
  ): Promise<{ code: number; stdout: string; stderr: string }>;
  stop(): Promise<void>;
}

export interface TestHostOptions {
  /** The pages to serve: the interface (default) or the test harness page. */
  root?: 'dist' | 'harness';
  /** A folder of built interface pages served in place of `root` (a benchmark's other build). */
  pages?: string;
  /** Also serves these pages at /__test/harness/. */
  harnessRoot?: string;
  /** Outside addresses this run points elsewhere (name → URL). */
  endpoints?: Record<string, string>;
  /** The host's command-line arguments at start (a deep link, Markdown files). */
  launch?: string[];
  /** Workspace folders made and seeded in the store before start. */
  workspaces?: WorkspaceSeed[];
  /** Files written into the data folder before start (relative path → content). */
  dataFiles?: Record<string, string | Uint8Array>;
}

/** The built test harness page (vite.harness.config.ts), which test-ui.sh builds. */
export const HARNESS_ROOT = join(UI_ROOT, 'harness-dist');

function writeTree(root: string, files: Record<string, string | Uint8Array>): void {
  for (const [relative, content] of Object.entries(files)) {
    const file = join(root, relative);
    if (!file.startsWith(root + sep)) throw new Error(`${relative} leaves ${root}`);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, content);
  }
}

/** vellaris-invoke: $VELLARIS_INVOKE, else next to the test host. */
function invokeBinary(): string {
  return process.env.VELLARIS_INVOKE ?? join(dirname(testHostBinary()), 'vellaris-invoke');
}

export async function startTestHost(options: TestHostOptions = {}): Promise<TestHost> {
  const runDir = mkdtempSync(join(tmpdir(), 'vellaris-e2e-'));
  const dataDir = join(runDir, 'data');
  const home = join(runDir, 'home');
  const xdg = {
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
  for (const folder of [dataDir, ...Object.values(xdg)]) mkdirSync(folder, { recursive: true });
  // The run's own HOME: a delete lands in its Trash, git reads its configuration and identity.
  const env = {
    ...process.env,
    HOME: home,
    ...xdg,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_AUTHOR_NAME: 'Vellaris Test',
    GIT_AUTHOR_EMAIL: 'test@vellaris.invalid',
    GIT_COMMITTER_NAME: 'Vellaris Test',
    GIT_COMMITTER_EMAIL: 'test@vellaris.invalid',
  };
  const root = options.pages ?? (options.root === 'harness' ? HARNESS_ROOT : join(UI_ROOT, 'dist'));
  if (!existsSync(root)) throw new Error(`No pages at ${root}; run scripts/test-ui.sh`);
  const workspacePath = (uuid: string) => join(runDir, 'workspaces', uuid);
  const storeFile = join(dataDir, '.store.dat');
  const seed = (store: unknown) => writeFileSync(storeFile, JSON.stringify({ store }));
  const seedWorkspaces = (workspaces: WorkspaceSeed[]) => {
    for (const workspace of workspaces) {
      mkdirSync(workspacePath(workspace.uuid), { recursive: true });
      writeTree(workspacePath(workspace.uuid), workspace.files ?? {});
    }
    const store = seededStore(
      workspaces.map((w) => ({ uuid: w.uuid, name: w.name, path: workspacePath(w.uuid) })),
    );
    seed(store);
    return store;
  };
  if (options.workspaces) seedWorkspaces(options.workspaces);
  writeTree(dataDir, options.dataFiles ?? {});

  // The run's workspaces are served as assets too: notes show their images and videos.
  const args = ['--data-dir', dataDir, '--root', root, '--allow', join(runDir, 'workspaces')];
  if (options.endpoints) {
    const file = join(runDir, 'endpoints.json');
    writeFileSync(file, JSON.stringify(options.endpoints));
    args.push('--endpoints', file);
  }
  for (const argument of options.launch ?? []) args.push('--launch', argument);
  if (options.harnessRoot) args.push('--harness-root', options.harnessRoot);
  const child: ChildProcess = spawn(testHostBinary(), args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env,
  });
  const lines = createInterface({ input: child.stdout! });
  const ready = await new Promise<{ url: string; token: string }>((resolvePromise, reject) => {
    child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
    lines.once('line', (line) =>
      resolvePromise(JSON.parse(line) as { url: string; token: string }),
    );
  });
  const base = ready.url.replace(/\/$/, '');
  const control = async (path: string, body: unknown) => {
    const response = await fetch(`${base}/__test/${path}?token=${ready.token}`, {
      method: 'POST',
      body: JSON.stringify(body),
    });
    const answer = (await response.json()) as unknown;
    if (!response.ok) {
      throw new Error(
        `/__test/${path}: ${(answer as { error?: string }).error ?? response.status}`,
      );
    }
    return answer;
  };
  const recorded = async (since = 0) => {
    const response = await fetch(`${base}/__test/recorded?since=${since}&token=${ready.token}`);
    return (await response.json()) as RecordedCall[];
  };
  return {
    url: ready.url,
    dataDir,
    runDir,
    home,
    trashDir: join(xdg.XDG_DATA_HOME, 'Trash'),
    pageUrl: (path, label = 'main') =>
      `${base}${path}${path.includes('?') ? '&' : '?'}token=${ready.token}&label=${encodeURIComponent(label)}`,
    driverUrl: (label) =>
      `${base}/__test/driver/?token=${ready.token}&label=${encodeURIComponent(label)}`,
    seed,
    seedWorkspaces,
    workspacePath,
    storedState: () => {
      if (!existsSync(storeFile)) return undefined;
      return (JSON.parse(readFileSync(storeFile, 'utf8')) as { store?: Record<string, unknown> })
        .store;
    },
    recorded,
    mark: async () => (await recorded()).at(-1)?.seq ?? 0,
    queueDialogs: async (answers) => {
      await control('dialogs', answers);
    },
    focus: async (label) => {
      await control('focus', { label });
    },
    launch: (launchArgs) => control('launch', launchArgs),
    invoke: (command, commandArgs = {}) =>
      new Promise((resolvePromise, reject) => {
        execFile(
          invokeBinary(),
          ['--data-dir', dataDir, command, JSON.stringify(commandArgs)],
          { env },
          (error, stdout, stderr) => {
            if (error && typeof error.code !== 'number') reject(error);
            else
              resolvePromise({
                code: typeof error?.code === 'number' ? error.code : 0,
                stdout,
                stderr,
              });
          },
        );
      }),
    stop: async () => {
      const exited = new Promise((done) => child.once('exit', done));
      child.stdin?.end(); // the host ends with its standard input
      await exited;
      rmSync(runDir, { recursive: true, force: true });
    },
  };
}

/** A request a fake server received. */
export interface FakeRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export interface FakeServer {
  /** http://127.0.0.1:PORT, without a trailing slash. */
  url: string;
  requests: FakeRequest[];
  close(): Promise<void>;
}

/**
 * An HTTP server on 127.0.0.1 standing in for an outside one: it records
 * every request and answers with `respond` (by default 200 and "{}").
 */
export async function startFakeServer(
  respond: (request: FakeRequest) => { status?: number; type?: string; body?: string } = () => ({}),
): Promise<FakeServer> {
  const requests: FakeRequest[] = [];
  const server: Server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const received: FakeRequest = {
        method: request.method ?? 'GET',
        url: request.url ?? '/',
        headers: request.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      requests.push(received);
      const answer = respond(received);
      response.statusCode = answer.status ?? 200;
      response.setHeader('content-type', answer.type ?? 'application/json');
      response.end(answer.body ?? '{}');
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

/** The driver page's host object: the calls a window of the interface makes. */
export interface DriverHost {
  label: string;
  ready: Promise<void>;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(
    event: string,
    handler: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => Promise<void>>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
}

/**
 * Opens the host's driver page as a window of `label` (the capability still
 * applies by label) and waits until it is connected; in the page,
 * `window.vellarisHost` is a DriverHost.
 */
export async function openDriverPage(
  context: BrowserContext,
  host: TestHost,
  label: string,
): Promise<Page> {
  const page = await context.newPage();
  await page.goto(host.driverUrl(label));
  await page.evaluate(() => (window as unknown as { vellarisHost: DriverHost }).vellarisHost.ready);
  return page;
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

export function workspaceRecord(uuid: string, name: string, order: number, path: string) {
  return { uuid, name, path, order, settings: {}, recentlySearched: [] };
}

/**
 * A store that knows these workspaces, at these paths (TestHost.seedWorkspaces makes real ones),
 * past the first run's welcome.
 */
export function seededStore(workspaces: { uuid: string; name: string; path: string }[]) {
  return {
    config: {
      onboarded: true,
      workspaces: Object.fromEntries(
        workspaces.map((w, order) => [w.uuid, { uuid: w.uuid, name: w.name, path: w.path, order }]),
      ),
    },
    workspace: Object.fromEntries(
      workspaces.map((w, order) => [w.uuid, workspaceRecord(w.uuid, w.name, order, w.path)]),
    ),
    git: {},
    graph: {},
  };
}
