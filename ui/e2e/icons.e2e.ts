// The icon picker on the test harness page, the start-up bundle without the
// icon sets, and the outside addresses under the loopback test host.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, startTestHost } from './support/harness';
import type { TestHost } from './support/harness';

import type { Browser } from 'playwright-core';

const UI_ROOT = resolve(import.meta.dirname, '..');

interface HarnessWindow {
  vellarisHarness: {
    choices: { icon: string | null; iconColor: string }[];
    endpoint(name: string): string;
    connected: Promise<void>;
  };
}

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

async function withHarness(
  options: { endpoints?: Record<string, string> },
  path: string,
  body: (page: Page, host: TestHost) => Promise<void>,
): Promise<void> {
  const host = await startTestHost({ root: 'harness', ...options });
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    // The page's own query goes after the host's token and label.
    const [pathname, query] = path.split('?');
    await page.goto(host.pageUrl(pathname!) + (query ? `&${query}` : ''));
    await page.waitForFunction(() => 'vellarisHarness' in window, undefined, { timeout: 30_000 });
    await body(page, host);
    expect(errors).toEqual([]);
  } finally {
    await context.close();
    await host.stop();
  }
}

function choices(page: Page) {
  return page.evaluate(() => (window as unknown as HarnessWindow).vellarisHarness.choices);
}

describe('the icon and colour picker', () => {
  it('offers the swatches ten per row, searches, picks at random and removes', async () => {
    await withHarness({}, '/harness/index.html', async (page) => {
      const swatches = page.locator('[data-color]');
      await swatches.first().waitFor();
      expect(await swatches.count()).toBe(20);
      const tops = await swatches.evaluateAll((nodes) =>
        nodes.map((node) => Math.round(node.getBoundingClientRect().top)),
      );
      expect(new Set(tops.slice(0, 10)).size).toBe(1);
      expect(new Set(tops.slice(10)).size).toBe(1);
      expect(tops[10]).toBeGreaterThan(tops[0]!);

      // The icon grid fills once the sets' chunk has loaded.
      await page.locator('[data-icon-name]').first().waitFor({ timeout: 30_000 });
      await page.getByPlaceholder('Search icons...').fill('folder');
      await page.waitForFunction(() =>
        [...document.querySelectorAll('[data-icon-name]')].every((node) =>
          node.getAttribute('data-icon-name')!.toLowerCase().includes('folder'),
        ),
      );
      const listed = await page
        .locator('[data-icon-name]')
        .evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-icon-name')!));
      expect(listed).toContain('FolderIcon');
      expect(listed).toContain('lucide:Folder');

      await page.getByRole('option', { name: 'FolderIcon', exact: true }).click();
      await page.getByRole('button', { name: 'Teal' }).click();
      await page.getByRole('button', { name: 'Random icon' }).click();
      await page.getByRole('button', { name: 'Remove icon' }).click();
      const got = await choices(page);
      expect(got.slice(0, 2)).toEqual([
        { icon: 'FolderIcon', iconColor: 'theme-icon' },
        { icon: 'FolderIcon', iconColor: 'teal' },
      ]);
      expect(got[2]!.icon).toMatch(/^(lucide:[A-Za-z0-9]+|[A-Za-z0-9]+Icon)$/);
      expect(got[2]!.iconColor).toBe('teal');
      expect(got[3]).toEqual({ icon: null, iconColor: 'teal' });
    });
  });

  it.each([
    { name: 'NoSuchIcon', drawn: 'TableCellsIcon' },
    { name: '', drawn: 'TableCellsIcon' },
    { name: 'lucide:NoSuchIcon', drawn: 'TableCellsIcon' },
    { name: 'lucide:Box', drawn: 'lucide:Box' },
    { name: 'ClockIcon', drawn: 'ClockIcon' },
  ])('a stored icon "$name" draws $drawn', async ({ name, drawn }) => {
    const path = `/harness/index.html?view=icon&name=${encodeURIComponent(name)}&color=teal`;
    await withHarness({}, path, async (page) => {
      const svg = page.locator('[data-testid="icon-view"] svg');
      await svg.waitFor({ timeout: 30_000 });
      expect(await svg.getAttribute('data-icon')).toBe(drawn);
      expect(await svg.getAttribute('stroke-width')).toBe('1.75');
    });
  });
});

describe('the start-up bundle', () => {
  // Drawings that only the full sets hold: a Heroicons and a lucide icon no screen uses.
  const drawing = (file: string) =>
    /d: "([^"]+)"/.exec(readFileSync(join(UI_ROOT, 'node_modules', file), 'utf8'))![1]!;
  const heroicon = drawing('@heroicons/react/24/outline/AcademicCapIcon.js');
  const lucide = drawing('lucide-react/dist/esm/icons/anvil.mjs');
  const SETS = 'src/components/icons/iconSets.ts';

  it.each([
    // The interface arrives by the first module's dynamic import of start.tsx.
    { build: 'dist', entries: ['index.html', 'src/app/start.tsx'] },
    // The harness page mounts the picker and an icon from its first module.
    { build: 'harness-dist', entries: ['harness/index.html'] },
  ])('$build loads neither icon set before an icon is drawn', ({ build, entries }) => {
    const dist = join(UI_ROOT, build);
    const manifest = JSON.parse(
      readFileSync(join(dist, '.vite', 'manifest.json'), 'utf8'),
    ) as Record<string, { file: string; imports?: string[] }>;
    // What the page loads before any other dynamic import: the entries and their static imports.
    const startup = new Set<string>();
    const visit = (key: string) => {
      if (startup.has(key)) return;
      startup.add(key);
      for (const next of manifest[key]?.imports ?? []) visit(next);
    };
    entries.forEach(visit);
    expect(startup.has(SETS)).toBe(false);
    const text = (key: string) => readFileSync(join(dist, manifest[key]!.file), 'utf8');
    for (const key of startup) {
      expect(text(key), key).not.toContain(heroicon);
      expect(text(key), key).not.toContain(lucide);
    }
    if (build === 'harness-dist') {
      expect(text(SETS)).toContain(heroicon);
      expect(text(SETS)).toContain(lucide);
    }
  });
});

describe('outside addresses', () => {
  it('answers the run overrides under the loopback host', async () => {
    const catalogue = 'http://127.0.0.1:9/api.json';
    await withHarness(
      { endpoints: { modelCatalogue: catalogue } },
      '/harness/index.html',
      async (page) => {
        const got = await page.evaluate(async () => {
          const harness = (window as unknown as HarnessWindow).vellarisHarness;
          await harness.connected;
          return [harness.endpoint('modelCatalogue'), harness.endpoint('modelHub')];
        });
        expect(got).toEqual([catalogue, 'https://huggingface.co']);
      },
    );
  });

  it('sends nothing outside the test host while the interface starts', async () => {
    const host = await startTestHost();
    const context = await browser.newContext();
    try {
      const requests: string[] = [];
      const hostCalls: string[] = [];
      context.on('request', (request) => requests.push(request.url()));
      const page = await context.newPage();
      page.on('websocket', (socket) =>
        socket.on('framesent', (frame) => hostCalls.push(String(frame.payload))),
      );
      await page.goto(host.pageUrl('/'));
      await page.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 30_000 });
      await page.waitForLoadState('networkidle');
      const origin = new URL(host.url).origin;
      expect(requests.length).toBeGreaterThan(0);
      for (const url of requests) {
        if (url.startsWith('data:') || url.startsWith('blob:')) continue;
        expect(new URL(url).origin, url).toBe(origin);
      }
      expect(hostCalls.filter((call) => call.includes('"plugin:http|'))).toEqual([]);
    } finally {
      await context.close();
      await host.stop();
    }
  });
});
