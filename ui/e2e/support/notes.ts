// Opening a workspace's notes page and a note in one of its tabs, as the
// editor's browser tests do before they type.
import type { Locator, Page } from 'playwright-core';

import type * as Panes from '@/lib/panes';

import { expect } from './fixtures';
import type { TestHost } from './harness';

const WAIT = { timeout: 30_000, interval: 50 };

interface PanesWindow {
  vellarisTest: { panes: typeof Panes.layoutService };
}

/** Waits until the page shows its panes and its window's folder watcher runs. */
export async function waitForWorkspace(host: TestHost, page: Page, label = 'main'): Promise<void> {
  await page.getByTestId('pane-layout').waitFor(WAIT);
  await expect
    .poll(
      async () =>
        (await host.recorded(0)).some(
          (each) =>
            each.call === 'start_workspace_watcher' && each.ok === true && each.window === label,
        ),
      WAIT,
    )
    .toBe(true);
}

/** Opens the workspace's notes page in the window `label` and waits for it. */
export async function openWorkspacePage(
  host: TestHost,
  open: (path: string, label?: string) => Promise<Page>,
  ws: string,
  label = 'main',
): Promise<Page> {
  const page = await open(`/workspace/${ws}/notes`, label);
  await waitForWorkspace(host, page, label);
  return page;
}

/** Opens `fileId` in a new tab of the focused pane; answers the tab's id. */
export async function openNoteTab(
  page: Page,
  ws: string,
  fileId: string,
  searchTerm?: string,
): Promise<number> {
  return page.evaluate(
    async ({ ws, fileId, searchTerm }) => {
      const { panes } = (window as unknown as PanesWindow).vellarisTest;
      const { layout } = await panes.getWorkspaceData(ws);
      const result = await panes.createOrActivateTab(
        ws,
        layout!.focusedPaneId ?? layout!.rootPaneId,
        {
          contentType: 'file',
          fileId,
          category: 'notes',
          title: fileId,
          forceCreate: true,
          ...(searchTerm === undefined ? {} : { searchTerm }),
        },
      );
      return result.tab.id;
    },
    { ws, fileId, searchTerm },
  );
}

/** The tab's editable editor once it shows `fileId`. */
export const noteEditor = (page: Page, tabId: number, fileId: string): Locator =>
  page.locator(
    `#editor-scroll-${tabId}[data-note-id="${fileId}"][data-content-applied] #editor-${tabId}[contenteditable="true"]`,
  );
