// The notes tree with 100,000 `file` rows in Chromium, printed for the record
// (run with VELLARIS_TREE_BENCH=1): building and sorting, one filter
// keystroke to the next frame, and frame times while scrolling. Only the
// number of rendered rows is checked: it stays within the rows in view plus
// the overscan, however many rows there are.
import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Tree from '@/lib/tree';

import { expect, test } from './support/fixtures';

const W = '55555555-5555-4555-8555-555555555555';
const FOLDERS = 100;
const PER_FOLDER = 1000;

interface BenchWindow {
  vellarisTest: {
    tree: typeof Tree;
    db: {
      workspaceDatabase(u: string): { file: { bulkPut(rows: unknown[]): Promise<unknown> } };
    };
  };
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

async function seed(p: Page) {
  return p.evaluate(
    async ({ ws, folders, perFolder }) => {
      const rows: { id: string; name: string; file_type: string; category: string }[] = [];
      for (let f = 0; f < folders; f += 1) {
        rows.push({ id: `f${f}`, name: `f${f}`, file_type: 'directory', category: 'notes' });
        for (let n = 0; n < perFolder; n += 1) {
          const name = `Note ${n}.md`;
          rows.push({ id: `f${f}/${name}`, name, file_type: 'file', category: 'notes' });
        }
      }
      const { vellarisTest } = window as unknown as BenchWindow;
      await vellarisTest.db.workspaceDatabase(ws).file.bulkPut(rows);
      const { buildTree, sortTree } = vellarisTest.tree;
      const times: number[] = [];
      for (let round = 0; round < 5; round += 1) {
        const start = performance.now();
        sortTree(buildTree(rows, { showDotFolders: true }), 'file_name', {});
        times.push(performance.now() - start);
      }
      return times;
    },
    { ws: W, folders: FOLDERS, perFolder: PER_FOLDER },
  );
}

describe.skipIf(!process.env.VELLARIS_TREE_BENCH)('the notes tree with 100,000 rows', () => {
  test('builds, filters and scrolls', { timeout: 300_000 }, async ({ host, page }) => {
    host.seedWorkspaces([{ uuid: W, name: 'Bench' }]);
    const p = await page(`/workspace/${W}/notes`);
    await p.getByRole('tree', { name: 'Notes' }).waitFor({ timeout: 30_000 });
    const build = await seed(p);
    await p.locator('[role="treeitem"][data-id="f0"]').waitFor({ timeout: 120_000 });

    // Every folder expanded: a filter that every note matches.
    await p.getByRole('button', { name: 'Filter notes' }).click();
    const filter = p.getByPlaceholder('Filter notes...');
    await filter.fill('not');
    await p.locator('[role="treeitem"][data-id="f0/Note 0.md"]').waitFor({ timeout: 120_000 });
    const keystrokes: number[] = [];
    for (const text of ['note', 'not', 'note', 'not', 'note']) {
      keystrokes.push(
        await filter.evaluate(async (input: HTMLInputElement, value) => {
          const start = performance.now();
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
          setter.call(input, value);
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          return performance.now() - start;
        }, text),
      );
    }

    const scrolled = await p.getByRole('tree', { name: 'Notes' }).evaluate(async (tree) => {
      const frames: number[] = [];
      const rendered: number[] = [];
      let last = performance.now();
      for (let frame = 0; frame < 240; frame += 1) {
        tree.scrollTop += 600;
        await new Promise((done) => requestAnimationFrame(done));
        const now = performance.now();
        frames.push(now - last);
        last = now;
        rendered.push(tree.querySelectorAll('[role="treeitem"]').length);
      }
      frames.sort((a, b) => a - b);
      return {
        p95: frames[Math.floor(frames.length * 0.95)]!,
        maxRendered: Math.max(...rendered),
        inView: Math.ceil(tree.clientHeight / 30),
      };
    });

    console.log(
      [
        `build and sort of ${FOLDERS * (PER_FOLDER + 1)} rows: median ${median(build).toFixed(1)} ms (aim < 500)`,
        `filter keystroke to frame: median ${median(keystrokes).toFixed(1)} ms (aim < 100)`,
        `scrolling frame time p95: ${scrolled.p95.toFixed(1)} ms (aim < 16)`,
        `rendered rows: at most ${scrolled.maxRendered} for ${scrolled.inView} in view`,
      ].join('\n'),
    );
    expect(scrolled.maxRendered).toBeLessThanOrEqual(scrolled.inView + 1 + 15);
  });
});
