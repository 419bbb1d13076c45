// A note of 300 code blocks and 40 diagrams in Chromium (run with
// VELLARIS_MEDIA_BENCH=1), timed for the record beside a note of the same
// text as plain paragraphs: time to the first paint and the scroll frame
// time's 95th percentile once drawn (aim: under 16 ms).
import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Panes from '@/lib/panes';

import { test } from './support/fixtures';

const W1 = '66666666-6666-4666-8666-666666666666';
const WAIT = { timeout: 120_000 };

const code = (i: number) =>
  `\`\`\`${['ts', 'python', 'yaml', 'rust', 'bash'][i % 5]}\nconst value${i} = compute(${i}, "text"); // step ${i}\nfor (const item of list) total += item * ${i};\n\`\`\``;
const diagram = (i: number) =>
  `\`\`\`mermaid\ngraph TD\n  A${i}[Start] --> B${i}{Check}\n  B${i} --> C${i}[Done]\n\`\`\``;

function note(plain: boolean): string {
  const parts: string[] = [];
  for (let i = 0; i < 300; i++) {
    parts.push(plain ? `Paragraph ${i}: const value = compute(${i}); total += item;` : code(i));
    if (i % 8 === 0 && i / 8 < 40) {
      parts.push(plain ? `Diagram ${i}: start, check, done.` : diagram(i / 8));
    }
  }
  return `${parts.join('\n\n')}\n`;
}

interface Timing {
  firstPaintMs: number;
  p95FrameMs: number;
}

async function measure(page: Page, fileId: string): Promise<Timing> {
  return page.evaluate(
    async ({ ws, fileId }) => {
      const { panes } = (
        window as unknown as { vellarisTest: { panes: typeof Panes.layoutService } }
      ).vellarisTest;
      const started = performance.now();
      const { layout } = await panes.getWorkspaceData(ws);
      const { tab } = await panes.createOrActivateTab(
        ws,
        layout!.focusedPaneId ?? layout!.rootPaneId,
        { contentType: 'file', fileId, category: 'notes', title: fileId, forceCreate: true },
      );
      const selector = `#editor-scroll-${tab.id}[data-note-id="${fileId}"][data-content-applied]`;
      await new Promise<void>((resolve) => {
        const check = () =>
          document.querySelector(selector) ? resolve() : requestAnimationFrame(check);
        check();
      });
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const firstPaintMs = performance.now() - started;
      const scroller = document.querySelector(selector) as HTMLElement;
      const frames: number[] = [];
      let last = performance.now();
      await new Promise<void>((resolve) => {
        const step = () => {
          const now = performance.now();
          frames.push(now - last);
          last = now;
          scroller.scrollTop += 120;
          if (
            scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 ||
            frames.length > 600
          ) {
            resolve();
          } else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      frames.sort((a, b) => a - b);
      return { firstPaintMs, p95FrameMs: frames[Math.floor(frames.length * 0.95)] ?? 0 };
    },
    { ws: W1, fileId },
  );
}

describe.skipIf(!process.env.VELLARIS_MEDIA_BENCH)('a note of code blocks and diagrams', () => {
  test(
    'first paint and scrolling, beside plain paragraphs',
    { timeout: 300_000 },
    async ({ host, page: open }) => {
      host.seedWorkspaces([
        { uuid: W1, name: 'Bench', files: { 'plain.md': note(true), 'media.md': note(false) } },
      ]);
      const page = await open(`/workspace/${W1}/notes`);
      await page.getByTestId('pane-layout').waitFor(WAIT);
      const plain = await measure(page, 'plain.md');
      const media = await measure(page, 'media.md');
      console.log(
        `300 code blocks and 40 diagrams: first paint ${Math.round(media.firstPaintMs)} ms ` +
          `(plain ${Math.round(plain.firstPaintMs)} ms, ratio ${(media.firstPaintMs / plain.firstPaintMs).toFixed(2)}); ` +
          `scroll frame p95 ${media.p95FrameMs.toFixed(1)} ms (plain ${plain.p95FrameMs.toFixed(1)} ms, ` +
          `ratio ${(media.p95FrameMs / plain.p95FrameMs).toFixed(2)})`,
      );
    },
  );
});
