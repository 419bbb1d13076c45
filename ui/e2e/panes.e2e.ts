// Panes and tabs in real Chromium against the real back end: keys, splits,
// previews, drag and drop, resizing, reloads and a second window.
import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type { WorkspaceDatabase } from '@/lib/db';
import type { TabRequest, WorkspaceLayoutData, layoutService } from '@/lib/panes';

import { expect, test } from './support/fixtures';

const W1 = '11111111-1111-4111-8111-111111111111';
const WAIT = { timeout: 20_000 };

interface PanesWindow {
  vellarisTest: {
    panes: typeof layoutService;
    db: { workspaceDatabase(uuid: string): WorkspaceDatabase };
  };
}

/** The stored layout, read past the service's cache. */
function stored(page: Page): Promise<WorkspaceLayoutData> {
  return page.evaluate(async (ws) => {
    const db = (window as unknown as PanesWindow).vellarisTest.db.workspaceDatabase(ws);
    return db.transaction('r', db.workspaceLayouts, db.panes, db.tabs, async () => ({
      layout: ((await db.workspaceLayouts.toArray())[0] ?? null) as WorkspaceLayoutData['layout'],
      panes: (await db.panes.toArray()) as unknown as WorkspaceLayoutData['panes'],
      tabs: (await db.tabs.toArray()) as unknown as WorkspaceLayoutData['tabs'],
    }));
  }, W1);
}

/** Opens `request` in the focused pane through the layout service. */
async function openInPage(page: Page, request: TabRequest): Promise<void> {
  await page.evaluate(
    async ({ ws, request }) => {
      const { panes } = (window as unknown as PanesWindow).vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      await panes.createOrActivateTab(ws, layout!.focusedPaneId ?? layout!.rootPaneId, request);
    },
    { ws: W1, request },
  );
}

async function openWorkspace(
  open: (path: string, label?: string) => Promise<Page>,
  label?: string,
) {
  const page = await open(`/workspace/${W1}/notes`, label);
  await page.getByTestId('pane-layout').waitFor(WAIT);
  return page;
}

const tabNames = (page: Page, pane = 0) =>
  page
    .getByTestId('pane')
    .nth(pane)
    .evaluate((element) => {
      const paneId = element.getAttribute('data-pane-id');
      return [
        ...document.querySelectorAll(
          `[data-testid="tab-strip"][data-pane-id="${paneId}"] [role="tab"]`,
        ),
      ].map((tab) => `${tab.textContent}${tab.hasAttribute('data-active') ? '*' : ''}`);
    });

const openThree = async (page: Page) => {
  for (const fileId of ['a.md', 'b.md', 'c.md'])
    await openInPage(page, { fileId, category: 'notes' });
  await expect.poll(() => tabNames(page), WAIT).toEqual(['a', 'b', 'c*']);
};

describe('panes and tabs', () => {
  test('Ctrl+W closes the active middle tab and activates the one to its right', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    await page.getByRole('tab', { name: 'b' }).click();
    await expect.poll(() => tabNames(page), WAIT).toEqual(['a', 'b*', 'c']);
    await page.keyboard.press('Control+w');
    await expect.poll(() => tabNames(page), WAIT).toEqual(['a', 'c*']);
    // The top bar holds the strip of the pane along the top edge.
    expect(await page.getByTestId('top-bar').getByRole('tab').count()).toBe(2);
  });

  test('Ctrl+\\ splits the focused tab; closing the new pane’s tabs collapses the split', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    await page.keyboard.press('Control+Backslash');
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(2);
    await expect.poll(() => tabNames(page, 1), WAIT).toEqual(['c*']);
    const data = await stored(page);
    expect(data.panes.filter((pane) => pane.type === 'horizontal')).toHaveLength(1);

    await page.getByRole('button', { name: 'Close c' }).nth(1).click();
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(1);
    await expect.poll(async () => (await stored(page)).panes.length, WAIT).toBe(1);
    expect(await tabNames(page)).toEqual(['a', 'b', 'c*']);
  });

  test('opening by navigation twice keeps one italic preview tab', async ({ host, page: open }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openInPage(page, { fileId: 'kept.md', category: 'notes' });
    await openInPage(page, { fileId: 'x.md', category: 'notes', openedViaNavigation: true });
    await openInPage(page, { fileId: 'y.md', category: 'notes', openedViaNavigation: true });
    await expect.poll(() => tabNames(page), WAIT).toEqual(['kept', 'y*']);
    const preview = page.locator('[role="tab"][data-preview]');
    expect(await preview.count()).toBe(1);
    expect(await preview.evaluate((tab) => getComputedStyle(tab).fontStyle)).toBe('italic');
  });

  test('a tab dragged onto the right third of another pane splits that pane', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    // A lower pane for c, then a dragged onto the right third of it.
    await page.getByRole('tab', { name: 'c' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Move Tab to Below Split' }).click();
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(2);
    const lower = page.getByTestId('pane').nth(1);
    const box = (await lower.boundingBox())!;
    await page.getByRole('tab', { name: 'a' }).dragTo(lower, {
      targetPosition: { x: box.width - 20, y: box.height / 2 },
    });
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(3);
    const data = await stored(page);
    const split = data.panes.find((pane) => pane.type === 'horizontal')!;
    const right = split.childIds![1]!;
    expect(data.tabs.filter((tab) => tab.paneId === right).map((tab) => tab.fileId)).toEqual([
      'a.md',
    ]);
    expect(data.layout).toMatchObject({ focusedPaneId: right });
  });

  test('dragging the handle to 90 % stores 0.75', async ({ host, page: open }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    await page.keyboard.press('Control+Backslash');
    const handle = page.getByTestId('pane-resize-handle');
    await handle.waitFor(WAIT);
    const layout = (await page.getByTestId('pane-layout').boundingBox())!;
    const grip = (await handle.boundingBox())!;
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(layout.x + layout.width * 0.9, grip.y + grip.height / 2, { steps: 10 });
    await page.mouse.up();
    const sizes = async () => {
      const data = await stored(page);
      return data.panes
        .filter((pane) => pane.type === 'leaf')
        .sort((a, b) => a.order - b.order)
        .map((pane) => Math.round(pane.size * 100) / 100);
    };
    await expect.poll(sizes, WAIT).toEqual([0.75, 0.25]);
  });

  test('a reload restores panes, tabs and active tabs; a second window follows a close', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    await page.getByRole('tab', { name: 'a' }).click();
    await page.keyboard.press('Control+Backslash');
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(2);
    await expect.poll(() => tabNames(page, 0), WAIT).toEqual(['a*', 'b', 'c']);

    await page.reload();
    await page.getByTestId('pane-layout').waitFor(WAIT);
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(2);
    await expect.poll(() => tabNames(page, 0), WAIT).toEqual(['a*', 'b', 'c']);
    expect(await tabNames(page, 1)).toEqual(['a*']);

    const second = await openWorkspace(open, `ws-second`);
    await expect.poll(() => tabNames(second, 0), WAIT).toEqual(['a*', 'b', 'c']);
    // A middle click closes a tab.
    await page.getByRole('tab', { name: 'b' }).click({ button: 'middle' });
    await expect.poll(() => tabNames(second, 0), WAIT).toEqual(['a*', 'c']);
  });

  test('"Go Home" on the error page leaves one empty root pane', async ({ host, page: open }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openThree(page);
    await page.keyboard.press('Control+Backslash');
    await expect.poll(() => page.getByTestId('pane').count(), WAIT).toBe(2);
    // A stored tab the page cannot draw.
    await openInPage(page, { title: { broken: true } as unknown as string, forceCreate: true });
    await page.getByRole('button', { name: 'Go Home' }).click(WAIT);
    await expect
      .poll(async () => {
        const data = await stored(page);
        return [data.tabs.length, data.panes.length, data.layout?.rootPaneId === data.panes[0]?.id];
      }, WAIT)
      .toEqual([0, 1, true]);
  });

  // For the record, not a check: a busy machine says little about speed.
  test('prints the tab switch and 60th-tab timings', async ({ host, page: open }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'One' }]);
    const page = await openWorkspace(open);
    await openInPage(page, { fileId: 'one.md', category: 'notes' });
    await openInPage(page, { fileId: 'two.md', category: 'notes' });
    await expect.poll(() => tabNames(page), WAIT).toEqual(['one', 'two*']);
    const switches = await page.evaluate(async () => {
      const tabs = [...document.querySelectorAll<HTMLElement>('[role="tab"]')];
      const shown = (id: string) =>
        new Promise<void>((done) => {
          const check = () => {
            const content = document.querySelector<HTMLElement>(
              `[data-testid="tab-content"][data-tab-id="${id}"]`,
            );
            if (content && !content.hidden) done();
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        });
      const times: number[] = [];
      for (let i = 0; i < 40; i += 1) {
        const target = tabs[i % 2]!;
        const started = performance.now();
        target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
        target.click();
        await shown(target.dataset.tabId!);
        times.push(performance.now() - started);
        // Let the write land before the next switch, as a person's pace would.
        await new Promise((done) => setTimeout(done, 50));
      }
      return times.sort((a, b) => a - b);
    });
    const p = (q: number) =>
      switches[Math.min(switches.length - 1, Math.floor(q * switches.length))]!;
    const sixtieth = await page.evaluate(async (ws) => {
      const { panes } = (window as unknown as PanesWindow).vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      const paneId = layout!.focusedPaneId!;
      for (let i = 3; i < 60; i += 1) {
        await panes.createOrActivateTab(ws, paneId, { fileId: `n${i}.md`, category: 'notes' });
      }
      const started = performance.now();
      await panes.createOrActivateTab(ws, paneId, { fileId: 'n60.md', category: 'notes' });
      await new Promise<void>((done) => {
        const check = () => {
          if (document.querySelectorAll('[role="tab"]').length >= 60) done();
          else requestAnimationFrame(check);
        };
        check();
      });
      return performance.now() - started;
    }, W1);
    console.log(
      `tab switch, pointer-down to frame: p50 ${p(0.5).toFixed(1)} ms, p95 ${p(0.95).toFixed(1)} ms (aim: p95 under 16 ms); opening the 60th tab: ${sixtieth.toFixed(1)} ms`,
    );
    expect(switches).toHaveLength(40);
  });
});
