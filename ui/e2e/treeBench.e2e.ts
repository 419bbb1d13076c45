// The notes tree with 100,000 `file` rows in Chromium, printed for the record
// (run with VELLARIS_TREE_BENCH=1): building and sorting, one filter
// keystroke to the next frame, and frame times while scrolling. The scroll is
// also run, in turns with the tree's, over a bare virtual list in the same
// place (the same rows and text, the same rendered range, no tree logic), and
// the tree's p95 is printed as a ratio to it: the machine's noise hits both.
// Only the number of rendered rows is checked: it stays within the rows in
// view plus the overscan, however many rows there are.
// VELLARIS_TREE_BENCH_ROUNDS sets the rounds (4); VELLARIS_TREE_PROFILE=<folder>
// writes a CPU profile of one more round of each scroll there (with
// VELLARIS_TREE_TRACE=1, the browser's trace instead).

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Tree from '@/lib/tree';

import { expect, test } from './support/fixtures';
import { profiled, type ProfileOptions } from './support/profile';

const W = '55555555-5555-4555-8555-555555555555';
const FOLDERS = 100;
const PER_FOLDER = 1000;
const ROUNDS = Number(process.env.VELLARIS_TREE_BENCH_ROUNDS ?? 4);
const FRAMES = 240;
const STEP = 600;
const PROFILE = process.env.VELLARIS_TREE_PROFILE;

interface BenchWindow {
  vellarisTest: {
    tree: typeof Tree;
    store: { getState(): { config: { workspaceSyncedMtime?: Record<string, number> } } };
    benchScroll?(kind: 'tree' | 'bare'): Promise<ScrollRound>;
    db: {
      workspaceDatabase(u: string): { file: { bulkPut(rows: unknown[]): Promise<unknown> } };
    };
  };
}

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

interface ScrollRound {
  frames: number[];
  maxRendered: number;
  inView: number;
}

/**
 * Sets up the bare virtual list over the tree and `benchScroll`, which scrolls
 * one of the two by `step` each frame from the top and times the frames.
 * The bare list does what a minimal keyed virtual list must: on each scroll
 * event it drops the rows that left the range and creates the new ones, as
 * plain positioned rows with the tree's text.
 */
function installScroll(p: Page) {
  return p.getByRole('tree', { name: 'Notes' }).evaluate(
    (tree, { folders, perFolder, frames, step }) => {
      const test = (window as unknown as BenchWindow).vellarisTest;
      const rowHeight = tree.querySelector<HTMLElement>('[role="treeitem"]')!.offsetHeight;
      const count = folders * (perFolder + 1);
      const checkRows = () => {
        if ((tree.firstElementChild as HTMLElement).offsetHeight !== count * rowHeight) {
          throw new Error('the tree does not show every row');
        }
      };
      checkRows();
      // The rows in the tree's order: each folder, then its notes.
      const textOf = (index: number) => {
        const at = index % (perFolder + 1);
        return at === 0 ? `f${Math.floor(index / (perFolder + 1))}` : `Note ${at - 1}`;
      };
      const box = tree.getBoundingClientRect();
      const bare = document.createElement('div');
      bare.className = `${tree.className} bg-surface`;
      Object.assign(bare.style, {
        position: 'fixed',
        left: `${box.left}px`,
        top: `${box.top}px`,
        width: `${box.width}px`,
        height: `${box.height}px`,
        zIndex: '1000',
        display: 'none',
      });
      const inner = document.createElement('div');
      inner.style.position = 'relative';
      inner.style.height = `${count * rowHeight}px`;
      bare.appendChild(inner);
      document.body.appendChild(bare);
      const shown = new Map<number, HTMLElement>();
      const render = () => {
        const top = bare.scrollTop;
        const first = Math.floor(top / rowHeight);
        const last = Math.min(count - 1, Math.ceil((top + bare.clientHeight) / rowHeight) - 1);
        const [from, to] = test.tree.virtualRange(first, last - first + 1, count)!;
        for (const [index, row] of shown) {
          if (index < from || index > to) {
            row.remove();
            shown.delete(index);
          }
        }
        for (let index = from; index <= to; index += 1) {
          if (shown.has(index)) continue;
          const row = document.createElement('div');
          row.dataset.row = '';
          row.className = 'absolute left-0 flex w-full items-center pl-2 text-sm';
          row.style.top = `${index * rowHeight}px`;
          row.style.height = `${rowHeight}px`;
          row.textContent = textOf(index);
          inner.appendChild(row);
          shown.set(index, row);
        }
      };
      bare.addEventListener('scroll', render, { passive: true });

      const frame = () => new Promise((done) => requestAnimationFrame(done));
      test.benchScroll = async (kind) => {
        const target = kind === 'tree' ? tree : bare;
        const rowSelector = kind === 'tree' ? '[role="treeitem"]' : '[data-row]';
        bare.style.display = kind === 'bare' ? 'block' : 'none';
        target.scrollTop = 0;
        render();
        await frame();
        await frame();
        const times: number[] = [];
        let maxRendered = 0;
        let last = performance.now();
        for (let n = 0; n < frames; n += 1) {
          target.scrollTop += step;
          await frame();
          const now = performance.now();
          times.push(now - last);
          last = now;
          maxRendered = Math.max(maxRendered, target.querySelectorAll(rowSelector).length);
        }
        bare.style.display = 'none';
        checkRows();
        return { frames: times, maxRendered, inView: Math.ceil(tree.clientHeight / rowHeight) };
      };
    },
    { folders: FOLDERS, perFolder: PER_FOLDER, frames: FRAMES, step: STEP },
  );
}

const runRound = (p: Page, kind: 'tree' | 'bare') =>
  p.evaluate((which) => (window as unknown as BenchWindow).vellarisTest.benchScroll!(which), kind);

const PROFILING: ProfileOptions = {
  folder: PROFILE,
  trace: Boolean(process.env.VELLARIS_TREE_TRACE),
  interval: 100,
};

const percentile = (values: number[], share: number) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length * share)]!;

/** The tree's and the bare list's rounds in turns; their frames pooled. */
async function scrollRounds(p: Page) {
  await installScroll(p);
  const pooled = { tree: [] as number[], bare: [] as number[] };
  const maxRendered = { tree: 0, bare: 0 };
  let inView = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    // Which goes first alternates, so neither always follows the other.
    const order = round % 2 === 0 ? (['tree', 'bare'] as const) : (['bare', 'tree'] as const);
    for (const kind of order) {
      const result = await runRound(p, kind);
      pooled[kind].push(...result.frames);
      maxRendered[kind] = Math.max(maxRendered[kind], result.maxRendered);
      inView = result.inView;
    }
  }
  if (PROFILE) {
    await profiled(p, 'tree-scroll', PROFILING, () => runRound(p, 'tree'));
    await profiled(p, 'bare-scroll', PROFILING, () => runRound(p, 'bare'));
  }
  const figures = (kind: 'tree' | 'bare') => ({
    p95: percentile(pooled[kind], 0.95),
    median: percentile(pooled[kind], 0.5),
    maxRendered: maxRendered[kind],
  });
  return { tree: figures('tree'), bare: figures('bare'), inView };
}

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
    // The opening resync of the (empty) folder must be over first: it would
    // delete the seeded rows while the figures are taken.
    await p.waitForFunction(
      (ws) =>
        (window as unknown as BenchWindow).vellarisTest.store.getState().config
          .workspaceSyncedMtime?.[ws] !== undefined,
      W,
      { timeout: 60_000 },
    );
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

    const scroll = await scrollRounds(p);
    const ratio = scroll.tree.p95 / scroll.bare.p95;
    console.log(
      [
        `build and sort of ${FOLDERS * (PER_FOLDER + 1)} rows: median ${median(build).toFixed(1)} ms (aim < 500)`,
        `filter keystroke to frame: median ${median(keystrokes).toFixed(1)} ms (aim < 100)`,
        `scrolling frame time p95, ${ROUNDS} rounds of ${FRAMES} frames each, taking turns:`,
        `  tree ${scroll.tree.p95.toFixed(1)} ms (median ${scroll.tree.median.toFixed(1)}), ` +
          `bare virtual list ${scroll.bare.p95.toFixed(1)} ms (median ${scroll.bare.median.toFixed(1)}), ` +
          `ratio ${ratio.toFixed(2)} (aim <= 1.1; tree under 16 ms where frames allow)`,
        `rendered rows: at most ${scroll.tree.maxRendered} in the tree and ${scroll.bare.maxRendered} ` +
          `in the bare list for ${scroll.inView} in view`,
      ].join('\n'),
    );
    expect(scroll.tree.maxRendered).toBeLessThanOrEqual(scroll.inView + 1 + 15);
    expect(scroll.bare.maxRendered).toBe(scroll.tree.maxRendered);
  });
});
