// The browser tests' fixtures: a loopback test host per test (the real back
// end, its own data folder), pages opened on it in one browser context, and
// a test that fails on any error a page threw.
import type { Browser, Page } from 'playwright-core';
import { test as base, expect } from 'vitest';

import type { StoreTiming } from '@/app/store/createAppStore';

import { launchBrowser, startTestHost } from './harness';
import type { TestHost } from './harness';

/** Short write delays: a test that waits for the automatic write waits briefly. */
const TEST_TIMING: StoreTiming = {
  checkWaitMs: 10,
  checkMaxWaitMs: 50,
  writeWaitMs: 50,
  writeMaxWaitMs: 200,
};

export interface TestPage extends Page {
  errors: string[];
}

export type OpenPage = (path: string, label?: string) => Promise<TestPage>;

interface Fixtures {
  browser: Browser;
  host: TestHost;
  /** Opens a window of `label` at `path` and waits until its store is loaded. */
  page: OpenPage;
}

export const test = base.extend<Fixtures>({
  browser: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, provide) => {
      const browser = await launchBrowser();
      await provide(browser);
      await browser.close();
    },
    { scope: 'file' },
  ],
  // eslint-disable-next-line no-empty-pattern
  host: async ({}, provide) => {
    // VELLARIS_TEST_PAGES=<folder of another ui/dist>: a benchmark times that build.
    const pages = process.env.VELLARIS_TEST_PAGES;
    const host = await startTestHost(pages ? { pages } : {});
    await provide(host);
    await host.stop();
  },
  page: async ({ browser, host }, provide) => {
    const context = await browser.newContext();
    await context.addInitScript((timing) => {
      // Only the interface's own documents: an embedded outside frame may not touch storage.
      if (window !== window.top) return;
      sessionStorage.setItem('vellaris:test-store-timing', JSON.stringify(timing));
    }, TEST_TIMING);
    const pages: TestPage[] = [];
    await provide(async (path, label = 'main') => {
      const page = (await context.newPage()) as TestPage;
      page.errors = [];
      page.on('pageerror', (error) => page.errors.push(error.message));
      pages.push(page);
      await page.goto(host.pageUrl(path, label));
      await page.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 60_000 });
      return page;
    });
    const errors = pages.flatMap((page) => page.errors);
    await context.close();
    expect(errors, 'errors thrown in the pages').toEqual([]);
  },
});

export { expect };
