// A 1 MB and a 20 KB note read into the editor and written back in Chromium,
// timed for the record, each figure beside the same work of a bare view and
// the Markdown library's default writer (harness/bareEditor.ts).
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';

import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, startTestHost } from './support/harness';

const UI_ROOT = resolve(import.meta.dirname, '..');

interface HarnessWindow {
  vellarisHarness: {
    benchEditor(markdown: string): Promise<{
      readMs: number;
      parseMs: number;
      domReadMs: number;
      domParseMs: number;
      writeMs: number;
      firstDifference: number;
      writtenAround: string;
      bareReadMs: number;
      bareWriteMs: number;
    }>;
  };
}

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser.close();
});

describe('a large note in the editor', () => {
  it.each([
    ['1 MB', 1_000_000],
    ['20 KB', 20_000],
  ])('reads and writes %s of every form unchanged', { timeout: 300_000 }, async (label, length) => {
    const fixtures = join(UI_ROOT, 'src', 'lib', 'editor', 'fixtures');
    const forms = ['forms.md', 'tables.md', 'embeds.md']
      .map((name) => readFileSync(join(fixtures, name), 'utf8'))
      .join('\n');
    const parts: string[] = [];
    for (let size = 0; size < length; size += forms.length + 1) parts.push(forms);
    const note = parts.join('\n');

    const host = await startTestHost({ root: 'harness' });
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(host.pageUrl('/harness/index.html'));
      await page.waitForFunction(() => 'vellarisHarness' in window, undefined, { timeout: 30_000 });
      const result = await page.evaluate(
        (text) => (window as unknown as HarnessWindow).vellarisHarness.benchEditor(text),
        note,
      );
      const ratio = (ours: number, bare: number) => `${(ours / bare).toFixed(2)} × bare`;
      console.log(
        `${label} note (${note.length} characters): read ${Math.round(result.readMs)} ms ` +
          `(document built in ${Math.round(result.parseMs)} ms), bare view ` +
          `${Math.round(result.bareReadMs)} ms, ${ratio(result.readMs, result.bareReadMs)}; ` +
          `through the browser's HTML parser ${Math.round(result.domReadMs)} ms ` +
          `(${Math.round(result.domParseMs)} ms), ratio ${(result.readMs / result.domReadMs).toFixed(2)}; ` +
          `serialised ${Math.round(result.writeMs)} ms, default writer ` +
          `${Math.round(result.bareWriteMs)} ms, ${ratio(result.writeMs, result.bareWriteMs)}; ` +
          `load average ${loadavg()
            .map((load) => load.toFixed(1))
            .join(' ')}`,
      );
      expect({ at: result.firstDifference, text: result.writtenAround }).toEqual({
        at: -1,
        text: '',
      });
    } finally {
      await context.close();
      await host.stop();
    }
  });
});
