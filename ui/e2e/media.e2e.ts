// Media in the note editor, in real Chromium against the real back end:
// dropped files stored in `.attachments` or refused, images resized inside
// table cells, missing attachments, media stacks reordered by dragging, and
// the YouTube card's player address.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };
/** 10 MB travel to the back end as a list of numbers: about 40 MB of JSON. */
const STORE_WAIT = { timeout: 180_000, interval: 200 };
const MB = 1024 * 1024;
/** A 4 × 4 red PNG. */
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==',
  'base64',
);

const openWorkspace = (host: TestHost, open: (path: string) => Promise<Page>) =>
  openWorkspacePage(host, open, W1);

/** Opens the note in a new tab; answers the editor's selector. */
async function openNote(page: Page, fileId: string): Promise<string> {
  const tab = await openNoteTab(page, W1, fileId);
  await noteEditor(page, tab, fileId).waitFor(WAIT);
  return `#editor-${tab}`;
}

/** Drops files built in the page (name, size, a byte pattern) on the editor's first block. */
async function dropFiles(page: Page, editor: string, files: { name: string; size: number }[]) {
  await page.locator(`${editor} > *`).first().click();
  await page.locator(editor).evaluate((element, files) => {
    const transfer = new DataTransfer();
    for (const { name, size } of files) {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 4096) bytes[i] = i % 251;
      transfer.items.add(new File([bytes], name));
    }
    const target = element.firstElementChild!;
    const box = target.getBoundingClientRect();
    target.dispatchEvent(
      new DragEvent('drop', {
        dataTransfer: transfer,
        bubbles: true,
        cancelable: true,
        clientX: box.left + 4,
        clientY: box.top + 4,
      }),
    );
  }, files);
}

const noteText = (host: TestHost, name: string) =>
  readFileSync(join(host.workspacePath(W1), name), 'utf8');

describe('editor media', () => {
  test(
    'a dropped 30 MB video is refused with a notice; a 10 MB WebM is stored in .attachments and inserted',
    { timeout: 300_000 },
    async ({ host, page: open }) => {
      host.seedWorkspaces([{ uuid: W1, name: 'Media', files: { 'a.md': 'first line\n' } }]);
      const page = await openWorkspace(host, open);
      const editor = await openNote(page, 'a.md');

      await dropFiles(page, editor, [{ name: 'huge.mp4', size: 30 * MB }]);
      await expect
        .poll(
          () => page.getByText('“huge.mp4” is larger than 25 MB', { exact: false }).count(),
          WAIT,
        )
        .toBeGreaterThan(0);
      const attachments = join(host.workspacePath(W1), '.attachments');
      expect(existsSync(attachments) ? readdirSync(attachments) : []).toEqual([]);

      await dropFiles(page, editor, [{ name: 'Clip.WEBM', size: 10 * MB }]);
      await expect
        .poll(() => (existsSync(attachments) ? readdirSync(attachments) : []), STORE_WAIT)
        .toHaveLength(1);
      const [stored] = readdirSync(attachments);
      expect(stored).toMatch(/\.webm$/);
      await expect.poll(() => statSync(join(attachments, stored!)).size, STORE_WAIT).toBe(10 * MB);
      await page.locator(`${editor} video`).waitFor(WAIT);
      await expect.poll(() => noteText(host, 'a.md'), WAIT).toContain(`![[${stored}]]`);
      expect(noteText(host, 'a.md')).toContain('first line');
    },
  );

  test('an image in a table cell resizes between 80 px and the cell width; a missing attachment shows the deleted notice', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Media',
        files: {
          '.attachments/dot.png': PNG,
          'table.md':
            '<!--vellaris-table-cols:300,200-->\n| Picture | Text |\n| --- | --- |\n| ![[dot.png]] | some words in the cell |\n',
          'gone.md': 'before\n\n![[gone.png]]\n',
        },
      },
    ]);
    const page = await openWorkspace(host, open);
    const editor = await openNote(page, 'table.md');
    const image = page.locator(`${editor} td .media-image img`);
    await expect
      .poll(() => image.evaluate((img: HTMLImageElement) => img.naturalWidth), WAIT)
      .toBe(4);
    const cellWidth = await page
      .locator(`${editor} td`)
      .first()
      .evaluate((cell) => cell.clientWidth);
    const handle = page.locator(`${editor} td .media-resize-handle`);

    const drag = async (dx: number) => {
      await page.locator(`${editor} td .media-image`).hover();
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + dx, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
    };
    // Growing stops at the cell's width, shrinking at 80 px.
    await drag(3000);
    await expect.poll(() => noteText(host, 'table.md'), WAIT).toMatch(/dot\.png\\\|\d+\]\]/);
    const grown = Number(/dot\.png\\\|(\d+)\]\]/.exec(noteText(host, 'table.md'))?.[1]);
    expect(grown).toBeGreaterThan(80);
    expect(grown).toBeLessThanOrEqual(cellWidth);

    await drag(-3000);
    await expect.poll(() => noteText(host, 'table.md'), WAIT).toContain('![[dot.png\\|80]]');
    expect(await image.evaluate((img) => img.getBoundingClientRect().width)).toBe(80);

    const gone = await openNote(page, 'gone.md');
    await expect
      .poll(() => page.locator(`${gone} .media-missing`).textContent(), WAIT)
      .toBe('gone.png seems to have been deleted.');
    expect(noteText(host, 'gone.md')).toBe('before\n\n![[gone.png]]\n');
  });

  test('"Collapse All Media" collapses every image and video of the focused note and keeps it; "Expand All Media" undoes it', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Media',
        files: {
          '.attachments/dot.png': PNG,
          '.attachments/clip.webm': Buffer.alloc(64),
          'many.md':
            'top\n\n![[dot.png]]\n\nmiddle\n\n![[clip.webm]]\n\n- item\n\n  ![[dot.png]]\n',
          'other.md': '![[dot.png]]\n',
        },
      },
    ]);
    const page = await openWorkspace(host, open);
    const other = await openNote(page, 'other.md');
    const editor = await openNote(page, 'many.md');
    await expect.poll(() => page.locator(`${editor} .media-element`).count(), WAIT).toBe(3);
    // The command acts on the focused tab's note even when its editor has lost the focus.
    await page.locator(`${editor} p`).first().click();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const run = (id: string) =>
      page.evaluate(
        (id) =>
          (
            window as unknown as {
              vellarisTest: { commands: { get(id: string): { run(): void } } };
            }
          ).vellarisTest.commands
            .get(id)!
            .run(),
        id,
      );
    await run('collapse-all-media');
    await expect.poll(() => page.locator(`${editor} .media-collapsed`).count(), WAIT).toBe(3);
    expect(await page.locator(`${editor} .media-element`).count()).toBe(0);
    expect(await page.locator(`${other} .media-collapsed`).count()).toBe(0);
    const stored = () =>
      page.evaluate(async (ws) => {
        const { db } = (
          window as unknown as {
            vellarisTest: {
              db: {
                workspaceDatabase(ws: string): {
                  editorState: {
                    get(id: string): Promise<{ collapsedCodeblocks: string[] } | undefined>;
                  };
                };
              };
            };
          }
        ).vellarisTest;
        const row = await db.workspaceDatabase(ws).editorState.get('many.md');
        return (row?.collapsedCodeblocks ?? []).map((key) => key.replace(/-\d+$/, ''));
      }, W1);
    await expect.poll(stored, WAIT).toEqual(['image-dot.png', 'video-clip.webm', 'image-dot.png']);
    // Another tab of the note draws them collapsed too.
    const again = await openNote(page, 'many.md');
    await expect.poll(() => page.locator(`${again} .media-collapsed`).count(), WAIT).toBe(3);

    await run('expand-all-media');
    await expect.poll(() => page.locator(`${again} .media-element`).count(), WAIT).toBe(3);
    await expect.poll(stored, WAIT).toEqual([]);
    expect(noteText(host, 'many.md')).toBe(
      'top\n\n![[dot.png]]\n\nmiddle\n\n![[clip.webm]]\n\n- item\n\n  ![[dot.png]]\n',
    );
  });

  test('a stack of three images reorders by dragging and writes the stack form', async ({
    host,
    page: open,
  }) => {
    const stack = (names: string[]) =>
      `<!-- vellaris:media-stack -->\n${names.map((name) => `[[${name}]]`).join('\n')}\n<!-- /vellaris:media-stack -->`;
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Media',
        files: {
          '.attachments/one.png': PNG,
          '.attachments/two.png': PNG,
          '.attachments/three.png': PNG,
          'stack.md': `Photos\n\n${stack(['one.png', 'two.png', 'three.png'])}\n`,
        },
      },
    ]);
    const page = await openWorkspace(host, open);
    const editor = await openNote(page, 'stack.md');
    const thumbs = page.locator(`${editor} .media-stack-thumb`);
    await expect
      .poll(() => thumbs.allTextContents(), WAIT)
      .toEqual(['one.png', 'two.png', 'three.png']);
    await expect.poll(() => page.locator(`${editor} .media-stack-dot`).count(), WAIT).toBe(3);

    await thumbs.nth(0).dragTo(thumbs.nth(2));
    await expect
      .poll(() => noteText(host, 'stack.md'), WAIT)
      .toBe(`Photos\n\n${stack(['two.png', 'three.png', 'one.png'])}\n`);
    expect(await thumbs.allTextContents()).toEqual(['two.png', 'three.png', 'one.png']);
  });

  test('a YouTube card plays through the privacy-enhanced embed with its parameters', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Media',
        files: {
          'video.md':
            '<iframe src="https://www.youtube.com/embed/dQw4w9WgXcQ" title="A talk"></iframe>\n<!--vellaris-link-preview:{"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ"}-->\n',
        },
      },
    ]);
    const page = await openWorkspace(host, open);
    // The player page is not fetched from outside: a blank page stands in for it.
    await page.route('https://www.youtube-nocookie.com/**', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>player</title>' }),
    );
    const editor = await openNote(page, 'video.md');
    const frame = page.locator(`${editor} .link-card iframe`);
    await frame.waitFor({ state: 'attached', ...WAIT });
    const src = new URL((await frame.getAttribute('src'))!);
    expect(`${src.origin}${src.pathname}`).toBe(
      'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ',
    );
    expect(Object.fromEntries(src.searchParams)).toEqual({
      enablejsapi: '1',
      origin: new URL(page.url()).origin,
      controls: '0',
      playsinline: '1',
      rel: '0',
    });
    expect(await frame.getAttribute('title')).toBe('A talk');
  });
});
