// A 1 MB note read into the editor and written back in Chromium, timed for the record.
import { readFileSync } from 'node:fs';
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
  it('reads and writes 1 MB of every form unchanged', { timeout: 300_000 }, async () => {
    const fixtures = join(UI_ROOT, 'src', 'lib', 'editor', 'fixtures');
    const forms = ['forms.md', 'tables.md', 'embeds.md']
      .map((name) => readFileSync(join(fixtures, name), 'utf8'))
      .join('\n');
    const parts: string[] = [];
    for (let size = 0; size < 1_000_000; size += forms.length + 1) parts.push(forms);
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
      console.log(
        `1 MB note (${note.length} characters): read ${Math.round(result.readMs)} ms ` +
          `(document built in ${Math.round(result.parseMs)} ms); through the browser's HTML ` +
          `parser ${Math.round(result.domReadMs)} ms (${Math.round(result.domParseMs)} ms), ` +
          `ratio ${(result.readMs / result.domReadMs).toFixed(2)}; ` +
          `serialised ${Math.round(result.writeMs)} ms`,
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
