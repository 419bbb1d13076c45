import type { Browser, BrowserContext } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';

import {
  dispatch,
  launchBrowser,
  openPage,
  pageState,
  seededStore,
  startTestHost,
  waitForStored,
} from './support/harness';
import type { TestHost } from './support/harness';

const W1 = '11111111-1111-4111-8111-111111111111';
const W2 = '22222222-2222-4222-8222-222222222222';
const NEW = '33333333-3333-4333-8333-333333333333';

let browser: Browser;
let host: TestHost | undefined;
let context: BrowserContext | undefined;

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await context?.close();
  await host?.stop();
  context = undefined;
  host = undefined;
});

async function start(store?: unknown) {
  host = await startTestHost(store === undefined ? undefined : { store });
  context = await browser.newContext();
  return { host, context };
}

describe('start-up and routes', () => {
  it('shows the welcome page at "/" without a workspace, and reveals and shows the window', async () => {
    const { host, context } = await start();
    const page = await openPage(context);
    await page.goto(host.pageUrl('/'));
    await page.getByRole('heading', { name: 'Writing without friction.' }).waitFor();
    await page.waitForFunction(() =>
      document.documentElement.classList.contains('vellaris-startup-ready'),
    );
    expect(await page.locator('#startup-shell').count()).toBe(0);
    const timing = await page.evaluate(() => ({
      revealed: performance.getEntriesByName('vellaris:startup-revealed')[0]?.startTime ?? -1,
      fallback: performance.getEntriesByName('vellaris:startup-fallback').length,
      firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1,
    }));
    // The shell becomes ready on its own, well before the 2 s fallback.
    expect(timing.fallback).toBe(0);
    expect(timing.revealed).toBeGreaterThan(0);
    console.log(
      `[timing] first contentful paint ${Math.round(timing.firstPaint)} ms, shell revealed ${Math.round(timing.revealed)} ms`,
    );
    type Recorded = { window: string; call: string }[];
    await expect
      .poll(async () =>
        ((await (await page.request.get(`${host.url}__test/recorded`)).json()) as Recorded)
          .filter((entry) => entry.call === 'window|show')
          .map((entry) => entry.window),
      )
      .toEqual(['main']);
    expect(page.errors).toEqual([]);
  });

  it('mounts the stored last workspace directly, without "/" first', async () => {
    const { host, context } = await start(
      seededStore([
        { uuid: W1, name: 'One' },
        { uuid: W2, name: 'Two' },
      ]),
    );
    await context.addInitScript((uuid) => {
      localStorage.setItem('lastUsedWorkspace', JSON.stringify({ uuid }));
    }, W2);
    const page = await openPage(context);
    const requested: string[] = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(host.pageUrl('/'));
    await page.getByTestId('workspace-notes').waitFor();
    expect(new URL(page.url()).pathname).toBe(`/workspace/${W2}/notes`);
    expect(requested.some((path) => path.includes('IndexPage'))).toBe(false);
    expect((await pageState(page)).config.lastUsedWorkspace).toBe(W2);
  });

  it('falls back to the first workspace by order when the route names a deleted one', async () => {
    const { host, context } = await start(seededStore([{ uuid: W1, name: 'One' }]));
    const page = await openPage(context);
    await page.goto(host.pageUrl(`/workspace/${NEW}/notes`));
    await page.getByTestId('workspace-notes').waitFor();
    expect(new URL(page.url()).pathname).toBe(`/workspace/${W1}/notes`);
  });

  it("keeps the window's own workspace over a reload while another window moved on", async () => {
    const { host, context } = await start(
      seededStore([
        { uuid: W1, name: 'One' },
        { uuid: W2, name: 'Two' },
      ]),
    );
    const first = await openPage(context);
    await first.goto(host.pageUrl(`/workspace/${W2}/notes`, 'main'));
    await first.getByTestId('workspace-notes').waitFor();
    const second = await openPage(context);
    await second.goto(host.pageUrl(`/workspace/${W1}/notes`, `ws-${W1}`));
    await second.getByTestId('workspace-notes').waitFor();
    await expect
      .poll(() => second.evaluate(() => localStorage.getItem('lastUsedWorkspace') ?? ''))
      .toContain(W1);
    await first.reload();
    await first.getByTestId('workspace-notes').waitFor();
    expect(new URL(first.url()).pathname).toBe(`/workspace/${W2}/notes`);
    expect((await pageState(first)).config.lastUsedWorkspace).toBe(W2);
  });

  it('shows the not-found page for an unknown route and goes home from it', async () => {
    const { host, context } = await start();
    const page = await openPage(context);
    await page.goto(host.pageUrl('/no/such/place'));
    await page.getByText("Hmm, wonder where we are! Let's get you safely back home.").waitFor();
    await page.getByRole('button', { name: 'Go to Workspace Home' }).click();
    await page.getByRole('heading', { name: 'Writing without friction.' }).waitFor();
  });
});

describe('windows writing the shared store file', () => {
  it('keeps a workspace created in one window, and keeps a deleted one deleted', async () => {
    const { host, context } = await start(seededStore([{ uuid: W1, name: 'One' }]));
    const a = await openPage(context);
    await a.goto(host.pageUrl(`/workspace/${W1}/notes`, 'main'));
    const b = await openPage(context);
    await b.goto(host.pageUrl(`/workspace/${W1}/notes`, `ws-${W1}`));
    await a.getByTestId('workspace-notes').waitFor();
    await b.getByTestId('workspace-notes').waitFor();

    await dispatch(
      a,
      {
        type: 'CREATE_WORKSPACE',
        payload: { uuid: NEW, data: { uuid: NEW, name: 'New', path: '/tmp/New' } },
      },
      {
        type: 'CREATE_WORKSPACE_SETTINGS',
        payload: {
          uuid: NEW,
          data: {
            uuid: NEW,
            name: 'New',
            path: '/tmp/New',
            settings: {},
            recentlySearched: [],
            files: [],
          },
        },
      },
    );
    await dispatch(b, { type: 'SET_ZOOM_LEVEL', payload: 125 });
    // B writes last: its view must already hold A's workspace.
    await waitForStored(
      host,
      (state) => (state.config as { zoomLevel?: number }).zoomLevel === 125,
    );
    await new Promise((done) => setTimeout(done, 2500));
    await Promise.all([a.reload(), b.reload()]);
    for (const page of [a, b]) {
      const state = await pageState(page);
      expect(state.workspace[NEW]?.name).toBe('New');
      expect(state.config.workspaces[NEW]?.name).toBe('New');
    }

    await dispatch(
      a,
      { type: 'DELETE_WORKSPACE', payload: { uuid: NEW } },
      { type: 'DELETE_WORKSPACE_SETTINGS', payload: { uuid: NEW } },
    );
    await waitForStored(host, (state) => !(NEW in (state.workspace as object)));
    await dispatch(b, { type: 'SET_ZOOM_LEVEL', payload: 90 });
    await waitForStored(host, (state) => (state.config as { zoomLevel?: number }).zoomLevel === 90);
    await Promise.all([a.reload(), b.reload()]);
    for (const page of [a, b]) {
      const state = await pageState(page);
      expect(state.workspace[NEW]).toBeUndefined();
      expect(state.config.workspaces[NEW]).toBeUndefined();
    }
    expect(Object.keys(host.storedState()?.workspace as object)).toEqual([W1]);
  });
});
