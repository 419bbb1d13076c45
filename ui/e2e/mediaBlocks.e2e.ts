// Code, diagrams, math and tables in a note, in real Chromium against the
// real back end: highlighting, diagram errors and downloads, math with the
// setting on and off, tables copied with their wiki links, and no request
// leaving the page for a grammar, theme or font.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Panes from '@/lib/panes';

import { expect, test } from './support/fixtures';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab } from './support/notes';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };

interface MediaWindow {
  vellarisTest: { panes: typeof Panes.layoutService };
  copied?: { html: string; text: string };
}

/** Seeds the workspace with `files`; `editor` settings go into its settings. */
function seed(host: TestHost, files: Record<string, string>, editor?: Record<string, unknown>) {
  const store = host.seedWorkspaces([{ uuid: W1, name: 'Media', files }]);
  if (!editor) return;
  const record = store.workspace[W1] as { settings?: Record<string, unknown> };
  host.seed({
    ...store,
    workspace: {
      ...store.workspace,
      [W1]: { ...record, settings: { ...(record.settings ?? {}), editor } },
    },
  });
}

/** Every address the page asks for that is not the host's own. */
function outsideRequests(page: Page, host: TestHost): string[] {
  const origin = new URL(host.pageUrl('/')).origin;
  const outside: string[] = [];
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !/^(data|blob):/.test(url)) outside.push(url);
  });
  return outside;
}

async function openNote(page: Page, fileId: string) {
  await page.getByTestId('pane-layout').waitFor(WAIT);
  const tab = await openNoteTab(page, W1, fileId);
  const editor = noteEditor(page, tab, fileId);
  await editor.waitFor(WAIT);
  return editor;
}

describe('media blocks in a note', () => {
  test('code is highlighted by its language, an unknown language stays plain, and nothing is fetched from outside', async ({
    host,
    page: open,
  }) => {
    seed(host, {
      'code.md':
        '```yml\nname: value # note\nlist:\n  - 1\n```\n\n```klingon\nQapla: batlh\n```\n\n```js\nconst a = 1;\n```\n',
    });
    const page = await open(`/workspace/${W1}/notes`);
    const outside = outsideRequests(page, host);
    await page.getByTestId('pane-layout').waitFor(WAIT);
    // The highlighter, KaTeX and mermaid wait for a note that needs them (the
    // highlighter's grammars load in its worker, which keeps its own list).
    const loaded = async () => {
      const list = () =>
        performance
          .getEntriesByType('resource')
          .map((entry) => entry.name.split('/').pop() ?? '')
          .filter((name) => /^(katex|mermaid|engine-javascript|github-dark|yaml)[-.]/.test(name));
      const lists = await Promise.all([
        page.evaluate(list),
        ...page.workers().map((worker) => worker.evaluate(list)),
      ]);
      return lists.flat();
    };
    expect(await loaded()).toEqual([]);
    const editor = await openNote(page, 'code.md');
    const blocks = editor.locator('[data-type="code-block"]');
    await expect.poll(() => blocks.count(), WAIT).toBe(3);
    const colouredSpans = (index: number) =>
      blocks.nth(index).locator('code span[style*="color"]').count();
    await expect.poll(() => colouredSpans(0), WAIT).toBeGreaterThan(2);
    await expect.poll(() => colouredSpans(2), WAIT).toBeGreaterThan(2);
    expect(await colouredSpans(1)).toBe(0);
    expect(await blocks.nth(1).locator('code').textContent()).toBe('Qapla: batlh');

    // The header: language, copy and collapse with the line count.
    await expect.poll(() => blocks.nth(0).getByLabel('Select language').textContent()).toBe('yml');
    await blocks.nth(0).getByLabel('Collapse code block').click();
    await expect
      .poll(() => blocks.nth(0).locator('.code-block-summary').textContent())
      .toBe('yml · 3 lines');
    await blocks.nth(2).getByLabel('Select language').click();
    await page.getByPlaceholder('Search…').fill('zzzz');
    await page.getByText('No results found').waitFor(WAIT);
    await page.getByPlaceholder('Search…').fill('pytho');
    await page.getByRole('option', { name: 'python', exact: true }).click();
    await expect
      .poll(() => blocks.nth(2).getByLabel('Select language').textContent())
      .toBe('python');
    expect((await loaded()).some((name) => name.startsWith('yaml'))).toBe(true);
    expect((await loaded()).some((name) => name.startsWith('mermaid'))).toBe(false);
    expect(outside).toEqual([]);
  });

  test("code is highlighted ahead of scrolling, within its distance of the note's visible area, and not far beyond it", async ({
    host,
    page: open,
  }) => {
    const filler = (n: number) =>
      Array.from({ length: n }, (_, i) => `Line ${i} of the note.`).join('\n\n');
    seed(host, {
      'long.md': `${filler(30)}\n\n\`\`\`ts\nconst near = 1;\n\`\`\`\n\n${filler(150)}\n\n\`\`\`ts\nconst far = 2;\n\`\`\`\n`,
    });
    const page = await open(`/workspace/${W1}/notes`);
    const editor = await openNote(page, 'long.md');
    const blocks = editor.locator('[data-type="code-block"]');
    await expect.poll(() => blocks.count(), WAIT).toBe(2);
    const below = (index: number) =>
      blocks.nth(index).evaluate((block) => {
        let scroller = block.parentElement!;
        while (getComputedStyle(scroller).overflowY !== 'auto') scroller = scroller.parentElement!;
        return block.getBoundingClientRect().top - scroller.getBoundingClientRect().bottom;
      });
    // Out of sight, but within the distance: highlighted without any scrolling.
    expect(await below(0)).toBeGreaterThan(100);
    await expect
      .poll(() => blocks.nth(0).locator('code span[style*="color"]').count(), WAIT)
      .toBeGreaterThan(1);
    expect(await below(1)).toBeGreaterThan(3000);
    expect(await blocks.nth(1).getAttribute('data-far')).toBe('');
    expect(await blocks.nth(1).locator('code span[style*="color"]').count()).toBe(0);
  });

  test('a Mermaid syntax error shows its message with the code still editable, and "Download as SVG" writes where the dialog answered', async ({
    host,
    page: open,
  }) => {
    seed(host, { 'diagram.md': '```mermaid\ngraph TD\n  A-->\n```\n' });
    const page = await open(`/workspace/${W1}/notes`);
    const outside = outsideRequests(page, host);
    const editor = await openNote(page, 'diagram.md');
    const block = editor.locator('[data-type="code-block"]');
    await block.getByText('Syntax error in Mermaid diagram').waitFor(WAIT);
    expect(await block.locator('.code-block-diagram-error pre').textContent()).toMatch(/\S/);

    // The code is still in view: mend it and the diagram is drawn.
    await block.locator('code').click();
    // End goes to the end of the block's text.
    await page.keyboard.press('End');
    await page.keyboard.type(' B');
    await block.getByTestId('mermaid-diagram').locator('svg').waitFor(WAIT);

    // The test host lets its file service write only in its data folder.
    const target = join(host.dataDir, 'flow.svg');
    await host.queueDialogs([target]);
    await block.getByRole('button', { name: 'Download diagram' }).click();
    await page.getByRole('menuitem', { name: 'Download as SVG' }).click();
    await expect.poll(() => existsSync(target), WAIT).toBe(true);
    expect(readFileSync(target, 'utf8')).toMatch(/^<svg[\s\S]*<\/svg>$/);
    const dialog = (await host.recorded(0)).find((call) => call.call === 'dialog|save');
    expect(dialog?.args).toMatchObject({
      filters: [{ name: 'SVG Image', extensions: ['svg'] }],
    });
    expect(outside).toEqual([]);
  });

  test('"Download as PNG" writes a PNG twice the diagram\'s size, and the full-screen view fits, zooms by steps and pans', async ({
    host,
    page: open,
  }) => {
    seed(host, {
      'flow.md':
        '```mermaid\ngraph LR\n  A[Start here] --> B{Check the input}\n  B --> C[Done at last]\n  B --> D[Try again]\n```\n',
    });
    const page = await open(`/workspace/${W1}/notes`);
    const editor = await openNote(page, 'flow.md');
    const block = editor.locator('[data-type="code-block"]');
    const svg = block.getByTestId('mermaid-diagram').locator('svg');
    await svg.waitFor(WAIT);
    const viewBox = (await svg.getAttribute('viewBox'))!.split(/[\s,]+/).map(Number);
    const [width, height] = [viewBox[2]!, viewBox[3]!];

    const target = join(host.dataDir, 'flow.png');
    await host.queueDialogs([target]);
    await block.getByRole('button', { name: 'Download diagram' }).click();
    await page.getByRole('menuitem', { name: 'Download as PNG' }).click();
    await expect.poll(() => existsSync(target), WAIT).toBe(true);
    await expect.poll(() => readFileSync(target).length, WAIT).toBeGreaterThan(24);
    const png = readFileSync(target);
    expect(png.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
    // The header's width and height: twice the diagram's, its shape kept.
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([
      Math.round(width * 2),
      Math.round(height * 2),
    ]);
    const dialog = (await host.recorded(0)).find(
      (call) => call.call === 'dialog|save' && JSON.stringify(call.args).includes('PNG Image'),
    );
    expect(dialog?.args).toMatchObject({ filters: [{ name: 'PNG Image', extensions: ['png'] }] });

    // A window smaller than the diagram: it is fitted inside it less 64 px on each axis.
    await page.setViewportSize({ width: Math.round(width * 0.6 + 64), height: 600 });
    // The narrow window lays the sidebar over the note: the button is pressed from the page.
    await block.getByRole('button', { name: 'View fullscreen' }).dispatchEvent('click');
    const view = page.getByRole('dialog', { name: 'Diagram' });
    const stage = view.locator('.diagram-stage');
    const transform = async () => {
      const text = await stage.evaluate((element) => element.style.transform);
      const [x, y, zoom] = /translate\((-?[\d.]+)px, (-?[\d.]+)px\) scale\(([\d.]+)\)/
        .exec(text)!
        .slice(1)
        .map(Number);
      return { x, y, zoom };
    };
    const fitted = (await transform()).zoom!;
    expect(fitted).toBeCloseTo(0.6, 2);
    const box = (await view.locator('svg').boundingBox())!;
    expect(box.width).toBeCloseTo(width * 0.6, 0);

    // Between two steps, a button goes to the next step its way.

    await view.getByRole('button', { name: 'Zoom in' }).click();
    await expect.poll(async () => (await transform()).zoom).toBe(0.75);
    await view.getByRole('button', { name: 'Zoom out' }).click();
    await view.getByRole('button', { name: 'Zoom out' }).click();
    await view.getByRole('button', { name: 'Zoom out' }).click();
    // Never below a quarter.
    await expect.poll(async () => (await transform()).zoom).toBe(0.25);
    await page.mouse.move(100, 100);
    for (let i = 0; i < 20; i++) await page.mouse.wheel(0, -100);
    // Never above four times.
    await expect.poll(async () => (await transform()).zoom, WAIT).toBe(4);

    await page.mouse.move(50, 50);
    await page.mouse.down();
    await page.mouse.move(90, 20, { steps: 4 });
    await page.mouse.up();
    await expect
      .poll(async () => {
        const { x, y } = await transform();
        return [x, y];
      })
      .toEqual([40, -30]);
    await view.getByRole('button', { name: 'Reset zoom' }).click();
    await expect.poll(transform).toEqual({ x: 0, y: 0, zoom: fitted });
    await page.keyboard.press('Escape');
    await expect.poll(() => view.count(), WAIT).toBe(0);
  });

  test('copying a table writes its wiki links as "[[title]]" in the HTML and the text', async ({
    host,
    page: open,
  }) => {
    seed(host, {
      'table.md': '| Task | See |\n| --- | --- |\n| a < b | [[Project Plan]] |\n',
      'Project Plan.md': 'plan\n',
    });
    const page = await open(`/workspace/${W1}/notes`);
    const editor = await openNote(page, 'table.md');
    await page.evaluate(() => {
      document.addEventListener('copy', (event) => {
        (window as unknown as MediaWindow).copied = {
          html: event.clipboardData?.getData('text/html') ?? '',
          text: event.clipboardData?.getData('text/plain') ?? '',
        };
      });
    });
    await editor.locator('td').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Copy Table' }).click();
    await page.getByText('Table copied to clipboard').waitFor(WAIT);
    const copied = await page.evaluate(() => (window as unknown as MediaWindow).copied);
    expect(copied).toEqual({
      html:
        '<table border="1"><tr><th>Task</th><th>See</th></tr>' +
        '<tr><td>a &lt; b</td><td>[[Project Plan]]</td></tr></table>',
      text: '| Task | See |\n| --- | --- |\n| a < b | [[Project Plan]] |',
    });

    // Moving a row keeps the cursor in the moved cell; nothing happens at the edge.
    await editor.locator('td').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Move Row Up' }).click();
    await expect
      .poll(() => editor.locator('tr').first().textContent(), WAIT)
      .toBe('a < bProject Plan');
    await page.keyboard.type('!');
    await expect
      .poll(() => editor.locator('tr').first().locator('> *').first().textContent())
      .toMatch(/!/);
  });

  test('math renders inline and as a block with the setting on, a failed block says so and an emptied one goes', async ({
    host,
    page: open,
  }) => {
    seed(
      host,
      { 'math.md': 'Energy $E=mc^2$ here.\n\n$$\n\\frac{a}{b}\n$$\n\n$$\n\\frac{\n$$\n\ntail\n' },
      { showMath: true },
    );
    const page = await open(`/workspace/${W1}/notes`);
    const outside = outsideRequests(page, host);
    const editor = await openNote(page, 'math.md');
    await editor.locator('[data-type="inline-math"] .katex').waitFor(WAIT);
    const blocks = editor.locator('[data-type="math-block"]');
    await blocks.nth(0).locator('.katex-display').waitFor(WAIT);
    await blocks.nth(1).getByText('Failed to render math').waitFor(WAIT);

    // Double-click opens the LaTeX; emptying it removes the block.
    await blocks.nth(1).dblclick();
    const field = page.getByLabel('LaTeX');
    await field.fill('');
    await field.press('Escape');
    await expect.poll(() => blocks.count(), WAIT).toBe(1);

    // Pasted "$$…$$" text becomes a math block.
    await editor.getByText('tail').click();
    await page.keyboard.press('End');
    await editor.evaluate((element) => {
      const data = new DataTransfer();
      data.setData('text/plain', '$$x^2$$');
      element.dispatchEvent(
        new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }),
      );
    });
    await expect.poll(() => blocks.count(), WAIT).toBe(2);
    await blocks.nth(1).locator('.katex-display').waitFor(WAIT);

    // Ctrl+Shift+M inserts a block with its LaTeX open; Shift+Enter stores it.
    await editor.getByText('tail').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Control+Shift+M');
    await page.getByPlaceholder('E = mc^2').fill('a+b');
    await page.getByPlaceholder('E = mc^2').press('Shift+Enter');
    await expect.poll(() => blocks.count(), WAIT).toBe(3);
    await expect
      .poll(() => readFileSync(join(host.workspacePath(W1), 'math.md'), 'utf8'), WAIT)
      .toContain('$$\na+b\n$$');
    // The fonts came from the page's own files.
    await expect
      .poll(() => page.evaluate(() => document.fonts.check('16px KaTeX_Main')), WAIT)
      .toBe(true);
    expect(outside).toEqual([]);
  });

  test('a callout changes type from its icon, and removing it keeps what it holds', async ({
    host,
    page: open,
  }) => {
    seed(host, { 'callout.md': '> [!NOTE]\n> Keep this text\n\nafter\n' });
    const file = join(host.workspacePath(W1), 'callout.md');
    const page = await open(`/workspace/${W1}/notes`);
    const editor = await openNote(page, 'callout.md');
    await editor.getByLabel('Callout type').click();
    await page.getByRole('menuitem', { name: 'Warning' }).click();
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('> [!WARNING]\n> Keep this text\n\nafter\n');
    await editor.getByLabel('Callout type').click();
    await page.getByRole('menuitem', { name: 'Remove callout' }).click();
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('Keep this text\n\nafter\n');
  });

  test('with math rendering off Ctrl+Shift+M shows the notice and inline math stays text', async ({
    host,
    page: open,
  }) => {
    seed(host, { 'plain.md': 'Price $5 and $x$ here\n' });
    const page = await open(`/workspace/${W1}/notes`);
    const editor = await openNote(page, 'plain.md');
    await editor.locator('p').first().click();
    await page.keyboard.press('Control+Shift+M');
    await page.getByText('Math equations are disabled').waitFor(WAIT);
    await page
      .getByText("Enable 'Render Math Equations' under Settings → Editor → Content Display.")
      .waitFor(WAIT);
    expect(await editor.locator('[data-type="inline-math"]').count()).toBe(0);
    expect(await editor.locator('[data-type="math-block"]').count()).toBe(0);
  });
});
