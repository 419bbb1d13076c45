import { updateGraphFilters } from '@/features/graph';
import {
  CREATE_WORKSPACE,
  CREATE_WORKSPACE_SETTINGS,
  DELETE_WORKSPACE,
  DELETE_WORKSPACE_SETTINGS,
  SET_ONBOARDED,
  SET_ZOOM_LEVEL,
  UPDATE_WORKSPACE_SETTINGS,
} from '@/lib/store/actions';

import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import { dispatch, flush, pageState } from './support/harness';

const W1 = '11111111-1111-4111-8111-111111111111';
const W2 = '22222222-2222-4222-8222-222222222222';
const NEW = '33333333-3333-4333-8333-333333333333';

describe('start-up and routes', () => {
  test('shows the welcome page at "/" without a workspace, and reveals and shows the window', async ({
    host,
    page: open,
  }) => {
    const page = await open('/');
    await page.getByRole('heading', { name: 'Writing without friction.' }).waitFor();
    await page.waitForFunction(() =>
      document.documentElement.classList.contains('vellaris-startup-ready'),
    );
    expect(await page.locator('#startup-shell').count()).toBe(0);
    // The shell becomes ready on its own (on a busy machine the 2 s fallback
    // may still reveal the window first).
    await page.waitForFunction(
      () => performance.getEntriesByName('vellaris:startup-unblocked').length === 1,
    );
    const timing = await page.evaluate(() => ({
      revealed: performance.getEntriesByName('vellaris:startup-revealed')[0]?.startTime ?? -1,
      firstPaint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? -1,
    }));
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
  });

  test('mounts the stored last workspace directly, without "/" first', async ({
    host,
    browser,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'One' },
      { uuid: W2, name: 'Two' },
    ]);
    const context = await browser.newContext();
    try {
      await context.addInitScript((uuid) => {
        localStorage.setItem('lastUsedWorkspace', JSON.stringify({ uuid }));
      }, W2);
      const page = await context.newPage();
      const requested: string[] = [];
      page.on('request', (request) => requested.push(new URL(request.url()).pathname));
      await page.goto(host.pageUrl('/'));
      await page.getByTestId('workspace-notes').waitFor();
      expect(new URL(page.url()).pathname).toBe(`/workspace/${W2}/notes`);
      expect(requested.some((path) => path.includes('IndexPage'))).toBe(false);
      expect((await pageState(page)).config.lastUsedWorkspace).toBe(W2);
    } finally {
      await context.close();
    }
  });

  test('falls back to the first workspace by order when the route names a deleted one', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await open(`/workspace/${NEW}/notes`);
    await page.getByTestId('workspace-notes').waitFor();
    expect(new URL(page.url()).pathname).toBe(`/workspace/${W1}/notes`);
  });

  test("keeps the window's own workspace over a reload while another window moved on", async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      { uuid: W1, name: 'One' },
      { uuid: W2, name: 'Two' },
    ]);
    const first = await open(`/workspace/${W2}/notes`, 'main');
    await first.getByTestId('workspace-notes').waitFor();
    const second = await open(`/workspace/${W1}/notes`, `ws-${W1}`);
    await second.getByTestId('workspace-notes').waitFor();
    await expect
      .poll(() => second.evaluate(() => localStorage.getItem('lastUsedWorkspace') ?? ''))
      .toContain(W1);
    await first.reload();
    await first.getByTestId('workspace-notes').waitFor();
    expect(new URL(first.url()).pathname).toBe(`/workspace/${W2}/notes`);
    expect((await pageState(first)).config.lastUsedWorkspace).toBe(W2);
  });

  test('shows the not-found page for an unknown route and goes home from it', async ({
    page: open,
  }) => {
    const page = await open('/no/such/place');
    await page.getByText("Hmm, wonder where we are! Let's get you safely back home.").waitFor();
    await page.getByRole('button', { name: 'Go to Workspace Home' }).click();
    await page.getByRole('heading', { name: 'Writing without friction.' }).waitFor();
  });
});

describe('windows writing the shared store file', () => {
  test('two windows change different settings and both changes last', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const a = await open(`/workspace/${W1}/notes`, 'main');
    const b = await open(`/workspace/${W1}/notes`, `ws-${W1}`);
    await a.getByTestId('workspace-notes').waitFor();
    await b.getByTestId('workspace-notes').waitFor();

    await dispatch(a, SET_ONBOARDED(true), SET_ZOOM_LEVEL(125));
    await dispatch(
      b,
      updateGraphFilters({ workspaceUuid: W1, filters: { hideOrphans: true } }),
      UPDATE_WORKSPACE_SETTINGS({ uuid: W1, settings: { files: { fileSort: 'created_at' } } }),
    );
    await flush(a);
    await flush(b);

    const stored = host.storedState() as {
      config: { onboarded: boolean; zoomLevel: number };
      graph: Record<string, { filters: { hideOrphans: boolean } }>;
      workspace: Record<string, { settings: Record<string, unknown> }>;
    };
    expect([stored.config.onboarded, stored.config.zoomLevel]).toEqual([true, 125]);
    expect(stored.graph[W1]?.filters.hideOrphans).toBe(true);
    expect(stored.workspace[W1]?.settings.files).toEqual({ fileSort: 'created_at' });

    await Promise.all([a.reload(), b.reload()]);
    for (const page of [a, b]) {
      await page.waitForFunction(() => 'vellarisTest' in window);
      const state = await pageState(page);
      expect([state.config.onboarded, state.config.zoomLevel]).toEqual([true, 125]);
      expect(state.graph[W1]?.filters.hideOrphans).toBe(true);
      expect(state.workspace[W1]?.settings.files).toEqual({ fileSort: 'created_at' });
    }
  });

  test('keeps a workspace created in one window, and keeps a deleted one deleted', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const a = await open(`/workspace/${W1}/notes`, 'main');
    const b = await open(`/workspace/${W1}/notes`, `ws-${W1}`);
    await a.getByTestId('workspace-notes').waitFor();
    await b.getByTestId('workspace-notes').waitFor();

    const data = { uuid: NEW, name: 'New', path: '/tmp/New' };
    await dispatch(
      a,
      CREATE_WORKSPACE({ uuid: NEW, data }),
      CREATE_WORKSPACE_SETTINGS({
        uuid: NEW,
        data: { ...data, settings: {}, recentlySearched: [], files: [] },
      }),
    );
    // B writes last; the workspace must survive it.
    await expect.poll(async () => (await pageState(b)).workspace[NEW]?.name).toBe('New');
    await dispatch(b, SET_ZOOM_LEVEL(125));
    await flush(a);
    await flush(b);
    await Promise.all([a.reload(), b.reload()]);
    for (const page of [a, b]) {
      await page.waitForFunction(() => 'vellarisTest' in window);
      const state = await pageState(page);
      expect(state.workspace[NEW]?.name).toBe('New');
      expect(state.config.workspaces[NEW]?.name).toBe('New');
    }

    await dispatch(a, DELETE_WORKSPACE({ uuid: NEW }), DELETE_WORKSPACE_SETTINGS({ uuid: NEW }));
    await expect.poll(async () => (await pageState(b)).workspace[NEW]).toBeUndefined();
    await dispatch(b, SET_ZOOM_LEVEL(90));
    await flush(a);
    await flush(b);
    await Promise.all([a.reload(), b.reload()]);
    for (const page of [a, b]) {
      await page.waitForFunction(() => 'vellarisTest' in window);
      const state = await pageState(page);
      expect(state.workspace[NEW]).toBeUndefined();
      expect(state.config.workspaces[NEW]).toBeUndefined();
      expect(state.config.zoomLevel).toBe(90);
    }
    expect(Object.keys(host.storedState()?.workspace as object)).toEqual([W1]);
  });

  test('the store writes by itself, without a flush', async ({ host, page: open }) => {
    const page = await open('/');
    await dispatch(page, SET_ZOOM_LEVEL(110));
    await expect
      .poll(() => (host.storedState()?.config as { zoomLevel?: number } | undefined)?.zoomLevel, {
        timeout: 10_000,
      })
      .toBe(110);
  });
});

/** WCAG contrast of two computed `rgb(…)` colours. */
function contrast(a: string, b: string): number {
  const luminance = (colour: string) => {
    const [r, g, bl] = (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map((part) => {
      const c = Number(part) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * bl!;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

describe('the title bar', () => {
  test('its menus open on a click, act, and fold into one button below 540 px', async ({
    page: open,
  }) => {
    const page = await open('/');
    await page.getByRole('menubar').waitFor();
    await page.getByRole('menuitem', { name: 'View' }).click();
    const sidebar = page.getByRole('menuitemcheckbox', { name: /Toggle Sidebar/ });
    await expect.poll(() => sidebar.getAttribute('aria-checked')).toBe('true');
    await sidebar.click();
    await page.getByRole('menuitem', { name: 'View' }).click();
    await expect.poll(() => sidebar.getAttribute('aria-checked')).toBe('false');
    await page.keyboard.press('Escape');
    // The shortcut the menu shows is bound.
    await page.keyboard.press('Control+Shift+D');
    await page.getByRole('menuitem', { name: 'View' }).click();
    await expect.poll(() => sidebar.getAttribute('aria-checked')).toBe('true');
    await page.keyboard.press('Escape');

    await page.setViewportSize({ width: 500, height: 600 });
    await page.getByRole('menuitem', { name: 'Menu' }).click();
    await page.getByRole('menuitem', { name: 'Help' }).click();
    expect(await page.getByRole('menuitem', { name: 'About Vellaris' }).isDisabled()).toBe(true);
  });

  test('"Get started" is readable in the light theme', async ({ browser, host }) => {
    const context = await browser.newContext();
    try {
      await context.addInitScript(() =>
        localStorage.setItem('vellaris-theme:app', 'default-light'),
      );
      const page = await context.newPage();
      await page.goto(host.pageUrl('/'));
      const button = page.getByRole('button', { name: 'Get started' });
      await button.waitFor();
      const colours = await button.evaluate((element) => {
        const style = getComputedStyle(element);
        return { fg: style.color, bg: style.backgroundColor };
      });
      expect(contrast(colours.fg, colours.bg)).toBeGreaterThanOrEqual(4.5);
    } finally {
      await context.close();
    }
  });
});
