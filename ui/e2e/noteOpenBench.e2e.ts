// Opening a large note in a tab and typing in it, in Chromium (run with
// VELLARIS_EDITOR_BENCH=1), timed for the record: open to an editable,
// applied editor (aim at 1 MB: under 2 s) and keydown-to-frame latency
// (aims, p95: 25 ms at 20 KB, 60 ms at 1 MB). Each round also opens the same
// notes in a bare view (harness/bareEditor.ts: the editor's parser, then
// ProseMirror alone) of the editor's size and types the same keys there; each
// figure is printed with its ratio to that one.
// VELLARIS_EDITOR_BENCH_BASELINE=<folder of another ui/dist> times that build
// too, the two taking turns in each round; VELLARIS_EDITOR_PROFILE=<folder>
// writes a CPU profile of each step there (with VELLARIS_EDITOR_TRACE=1, the
// browser's trace instead).
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';

import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, it } from 'vitest';

import { launchBrowser, startTestHost } from './support/harness';
import { profiled, type ProfileOptions } from './support/profile';
import { noteEditor, openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '77777777-7777-4777-8777-777777777777';
const UI_ROOT = resolve(import.meta.dirname, '..');
const PROFILE = process.env.VELLARIS_EDITOR_PROFILE;
const BASELINE = process.env.VELLARIS_EDITOR_BENCH_BASELINE;
const ROUNDS = Number(process.env.VELLARIS_EDITOR_BENCH_ROUNDS ?? (BASELINE ? 3 : 1));

const PROFILING: ProfileOptions = {
  folder: PROFILE,
  trace: Boolean(process.env.VELLARIS_EDITOR_TRACE),
  interval: 200,
};

/** Keydown to the next frame for `count` keys typed one at a time; answers the sorted times. */
function typingLatencies(page: Page, selector: string, count: number): Promise<number[]> {
  return page.locator(selector).evaluate(async (element, count) => {
    const times: number[] = [];
    for (let n = 0; n < count; n++) {
      const start = performance.now();
      element.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
      // The view's own path for a typed character.
      const { view } = (
        element as unknown as {
          editor: {
            view: {
              state: { tr: { insertText(text: string): unknown } };
              dispatch(tr: unknown): void;
            };
          };
        }
      ).editor;
      view.dispatch(view.state.tr.insertText('a'));
      await new Promise((done) => requestAnimationFrame(() => done(undefined)));
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b);
  }, count);
}

const NOTES = { '20 KB': 'small.md', '1 MB': 'large.md' } as const;
type Size = keyof typeof NOTES;

interface Timing {
  openMs: number;
  p95Ms: number;
}

const BARE = 'bare view';

/** The editor's size in the note's tab, which the bare view is given (the default tab's until measured). */
const editorSize = { width: 704, height: 640 };

interface HarnessWindow {
  vellarisHarness: {
    openBare(markdown: string, width: number, height: number): Promise<{ openMs: number }>;
  };
}

function notes(): Record<string, string> {
  const forms = readFileSync(join(UI_ROOT, 'src', 'lib', 'editor', 'fixtures', 'forms.md'), 'utf8');
  const repeat = (size: number) => {
    const parts: string[] = [];
    for (let at = 0; at < size; at += forms.length + 1) parts.push(forms);
    return parts.join('\n');
  };
  return { 'small.md': repeat(20_000), 'large.md': repeat(1_000_000) };
}

/** One build's round: a fresh back end and page, each note opened in a tab and typed in. */
async function round(
  browser: Browser,
  build: string,
  pages: string | undefined,
  sizes: Size[],
): Promise<Record<Size, Timing>> {
  const host = await startTestHost({
    ...(pages ? { pages } : {}),
    workspaces: [{ uuid: W1, name: 'Large', files: notes() }],
  });
  const context = await browser.newContext();
  try {
    const open = async (path: string, label = 'main') => {
      const page = await context.newPage();
      await page.goto(host.pageUrl(path, label));
      await page.waitForFunction(() => 'vellarisTest' in window, undefined, { timeout: 60_000 });
      return page;
    };
    const page = await openWorkspacePage(host, open, W1);
    const timings = {} as Record<Size, Timing>;
    for (const size of sizes) {
      const name = NOTES[size];
      const started = Date.now();
      const tab = await profiled(page, `${build}-open-${name}`, PROFILING, async () => {
        const id = await openNoteTab(page, W1, name);
        await noteEditor(page, id, name).waitFor({ timeout: 180_000 });
        return id;
      });
      const openMs = Date.now() - started;
      await page.locator(`#editor-${tab}`).focus();
      Object.assign(
        editorSize,
        await page.locator(`#editor-${tab}`).evaluate((element) => ({
          width: element.clientWidth,
          height: element.closest('[id^="editor-scroll-"]')!.clientHeight,
        })),
      );
      const latencies = await profiled(page, `${build}-type-${name}`, PROFILING, () =>
        typingLatencies(page, `#editor-${tab}`, 40),
      );
      timings[size] = { openMs, p95Ms: latencies[Math.floor(latencies.length * 0.95)]! };
    }
    return timings;
  } finally {
    await context.close();
    await host.stop();
  }
}

/** The bare view's round: the same notes opened on the harness page and typed in. */
async function bareRound(browser: Browser, sizes: Size[]): Promise<Record<Size, Timing>> {
  const host = await startTestHost({ root: 'harness' });
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(host.pageUrl('/harness/index.html'));
    await page.waitForFunction(() => 'vellarisHarness' in window, undefined, { timeout: 60_000 });
    const openBare = (markdown: string) =>
      page.evaluate(
        ({ markdown, width, height }) =>
          (window as unknown as HarnessWindow).vellarisHarness.openBare(markdown, width, height),
        { markdown, ...editorSize },
      );
    // Loads the page's editor code first, as the notes page has by the time a tab opens.
    await openBare('');
    const texts = notes();
    const timings = {} as Record<Size, Timing>;
    for (const size of sizes) {
      const name = NOTES[size];
      const started = Date.now();
      await profiled(page, `bare-open-${name}`, PROFILING, () => openBare(texts[name]!));
      const openMs = Date.now() - started;
      const selector = '.bare-editor-frame > .ProseMirror';
      await page.locator(selector).focus();
      const latencies = await profiled(page, `bare-type-${name}`, PROFILING, () =>
        typingLatencies(page, selector, 40),
      );
      timings[size] = { openMs, p95Ms: latencies[Math.floor(latencies.length * 0.95)]! };
    }
    return timings;
  } finally {
    await context.close();
    await host.stop();
  }
}

const median = (values: number[]): number =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

describe.skipIf(!process.env.VELLARIS_EDITOR_BENCH)('a large note in a tab', () => {
  it('opens and takes typing at 20 KB and 1 MB, printed', { timeout: 3_600_000 }, async () => {
    const sizes = Object.keys(NOTES) as Size[];
    const builds: [string, string | undefined][] = [
      ['this build', undefined],
      [BARE, undefined],
    ];
    if (BASELINE) builds.unshift(['baseline', BASELINE]);
    const results = new Map<string, Record<Size, Timing>[]>(builds.map(([name]) => [name, []]));
    for (let n = 0; n < ROUNDS; n++) {
      // The builds take turns, each going first in every other round.
      const order = n % 2 ? [...builds].reverse() : builds;
      for (const [name, pages] of order) {
        const timing =
          name === BARE
            ? await bareRound(browser, sizes)
            : await round(browser, name.replace(' ', '-'), pages, sizes);
        results.get(name)!.push(timing);
        console.info(
          `round ${n + 1}, ${name}: ` +
            sizes
              .map(
                (size) =>
                  `${size} open ${timing[size].openMs} ms, typing p95 ${Math.round(timing[size].p95Ms)} ms`,
              )
              .join('; '),
        );
      }
    }
    const medians = (name: string, size: Size) => {
      const timings = results.get(name)!;
      return {
        openMs: median(timings.map((t) => t[size].openMs)),
        p95Ms: median(timings.map((t) => t[size].p95Ms)),
      };
    };
    for (const [name, timings] of results) {
      console.info(
        `${name}, median of ${timings.length}: ` +
          sizes
            .map((size) => {
              const { openMs, p95Ms } = medians(name, size);
              if (name === BARE) {
                return `${size} open ${openMs} ms, typing keydown to frame p95 ${Math.round(p95Ms)} ms`;
              }
              const bare = medians(BARE, size);
              return (
                `${size} open ${openMs} ms (${(openMs / bare.openMs).toFixed(2)} × bare), ` +
                `typing keydown to frame p95 ${Math.round(p95Ms)} ms ` +
                `(${(p95Ms / bare.p95Ms).toFixed(2)} × bare)`
              );
            })
            .join('; '),
      );
    }
    console.info(
      `load average ${loadavg()
        .map((load) => load.toFixed(1))
        .join(' ')}`,
    );
  });
});
