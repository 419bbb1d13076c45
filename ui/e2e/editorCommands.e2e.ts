// The editor's commands in real Chromium against the real back end: the
// slash menu, typing rules, block moves and find and replace, each checked in
// the editor and in the note's file.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import { expect, test } from './support/fixtures';
import { dispatch, pageState } from './support/harness';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '61616161-6161-4161-8161-616161616161';
const WAIT = { timeout: 30_000, interval: 50 };
/** A one-pixel PNG. */
const DOT_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

interface DbWindow {
  vellarisTest: {
    db: { workspaceDatabase(uuid: string): { file: { get(id: string): Promise<unknown> } } };
  };
}

/** Seeds the workspace, opens it and the note; answers the editor's surface. */
async function openNote(
  host: TestHost,
  open: (path: string) => Promise<Page>,
  files: Record<string, string>,
  fileId: string,
  settings?: Record<string, unknown>,
  searchTerm?: string,
) {
  host.seedWorkspaces([{ uuid: W1, name: 'Commands', files }]);
  const page = await openWorkspacePage(host, open, W1);
  if (settings) {
    await dispatch(page, {
      type: 'UPDATE_WORKSPACE_SETTINGS',
      payload: { uuid: W1, settings },
      meta: {},
    });
  }
  const tab = await openNoteTab(page, W1, fileId, searchTerm);
  const surface = noteEditor(page, tab, fileId);
  await surface.waitFor(WAIT);
  const file = join(host.workspacePath(W1), fileId);
  return { page, surface, read: () => readFileSync(file, 'utf8') };
}

/** Selects `text` inside the editor's first element holding it. */
async function selectText(page: Page, text: string) {
  await page.evaluate((wanted) => {
    const walker = document.createTreeWalker(
      document.querySelector('.vellaris-editor')!,
      NodeFilter.SHOW_TEXT,
    );
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const selection = window.getSelection()!;
      selection.removeAllRanges();
      selection.addRange(range);
      return;
    }
    throw new Error(`no text ${wanted}`);
  }, text);
}

/** Puts the caret at the end of the block holding `text`. */
async function caretAfter(page: Page, text: string) {
  await selectText(page, text);
  await page.evaluate(() => window.getSelection()!.collapseToEnd());
}

const selected = (page: Page) => page.evaluate(() => window.getSelection()!.toString());

describe('editor commands', () => {
  test('the slash menu filters, runs an entry after deleting its query, and stays shut in table cells', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': 'first\n\n| h1 | h2 |\n| --- | --- |\n| c1 | c2 |\n' },
      'a.md',
    );
    await surface.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/head');
    const menu = page.getByTestId('slash-menu');
    await expect
      .poll(() => menu.getByRole('option').allTextContents(), WAIT)
      .toEqual([1, 2, 3, 4, 5, 6].map((n) => `H${n}Heading ${n}Ctrl+Alt+${n}`));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached', ...WAIT });
    await page.keyboard.type('Title');
    await expect.poll(read, WAIT).toContain('first\n\n## Title\n');

    // In a table cell "/" is only a character.
    await caretAfter(page, 'c1');
    await page.keyboard.type('/');
    await expect.poll(read, WAIT).toContain('| c1/ | c2 |');
    expect(await menu.count()).toBe(0);
  });

  test('a typed "/" that the browser leaves the caret in front of still opens the menu, and the query follows it', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(host, open, { 'a.md': 'first\n' }, 'a.md');
    await surface.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    // What a busy browser sometimes does with a key typed into an empty
    // paragraph: the text goes in, its caret stays in front of it.
    await page.evaluate(() => {
      const editor = document.querySelector('.vellaris-editor')!;
      const paragraph = editor.querySelectorAll('p')[1]!;
      window.getSelection()!.collapse(paragraph, 0);
      const typed = { inputType: 'insertText', data: '/', bubbles: true, cancelable: true };
      editor.dispatchEvent(new InputEvent('beforeinput', typed));
      paragraph.insertBefore(document.createTextNode('/'), paragraph.firstChild);
      window.getSelection()!.collapse(paragraph, 0);
      editor.dispatchEvent(new InputEvent('input', typed));
    });
    await page.keyboard.type('head');
    const menu = page.getByTestId('slash-menu');
    await expect
      .poll(() => menu.getByRole('option').allTextContents(), WAIT)
      .toEqual([1, 2, 3, 4, 5, 6].map((n) => `H${n}Heading ${n}Ctrl+Alt+${n}`));
    await page.keyboard.press('Escape');
    await expect.poll(read, WAIT).toBe('first\n\n/head\n');
  });

  test('"Import Media from File System" copies the chosen picture into the workspace and shows it', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(host, open, { 'a.md': 'first\n' }, 'a.md');
    const picture = join(host.dataDir, 'dot.png');
    writeFileSync(picture, Buffer.from(DOT_PNG, 'base64'));
    await host.queueDialogs([picture]);
    await surface.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/import');
    await page
      .getByTestId('slash-menu')
      .getByRole('option')
      .first()
      .filter({ hasText: 'Import Media from' })
      .waitFor(WAIT);
    await page.keyboard.press('Enter');
    await surface.locator('img').waitFor(WAIT);
    await expect.poll(read, WAIT).toContain('dot.png');
    expect(existsSync(join(host.workspacePath(W1), '.attachments', 'dot.png'))).toBe(true);
    const dialog = (await host.recorded(0)).find((call) => call.call === 'dialog|open');
    expect(dialog?.args).toMatchObject({ filters: [{ name: 'Media Files' }] });
  });

  test('a template chosen in the slash menu inserts its expanded body and merges its frontmatter under the note’s', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      {
        'a.md': '---\nkind: mine\n---\nstart\n',
        '.templates/Meeting.md':
          "---\nkind: meeting\nowner: '{{title}}'\n---\n\n## Agenda for {{title}}\n\n- point\n",
      },
      'a.md',
    );
    // The menu lists the templates the workspace database holds when it opens.
    await expect
      .poll(
        () =>
          page.evaluate(
            async (ws) =>
              Boolean(
                await (window as unknown as DbWindow).vellarisTest.db
                  .workspaceDatabase(ws)
                  .file.get('.templates/Meeting.md'),
              ),
            W1,
          ),
        WAIT,
      )
      .toBe(true);
    await surface.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('/meeting');
    const option = page.getByTestId('slash-menu').getByRole('option', { name: /Meeting/ });
    await option.waitFor(WAIT);
    await page.keyboard.press('Enter');
    await expect.poll(read, WAIT).toContain('start\n\n## Agenda for a\n\n- point\n');
    const text = await read();
    expect(text.startsWith('---\n')).toBe(true);
    const block = text.slice(4, text.indexOf('\n---\n'));
    expect(block.split('\n').sort()).toEqual(['kind: mine', 'owner: a']);
  });

  test('pairs wrap a selection, a backtick makes it code, and typed marks close on Space', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': 'one word here\n' },
      'a.md',
    );
    await surface.click();
    await selectText(page, 'word');
    await page.keyboard.type('(');
    await expect.poll(() => surface.textContent(), WAIT).toBe('one (word) here');
    expect(await selected(page)).toBe('word');
    await page.keyboard.type('`');
    await expect.poll(() => surface.locator('code').textContent(), WAIT).toBe('word');
    await expect.poll(read, WAIT).toBe('one (`word`) here\n');

    await caretAfter(page, ' here');
    await page.keyboard.type(' **bold**');
    await page.keyboard.press('Space');
    await page.keyboard.type('after');
    await expect.poll(() => surface.locator('strong').textContent(), WAIT).toBe('bold');
    await expect.poll(read, WAIT).toBe('one (`word`) here **bold** after\n');
  });

  test('typography replaces only the selected rules', async ({ host, page: open }) => {
    const { page, surface, read } = await openNote(host, open, { 'a.md': 'x\n' }, 'a.md', {
      editor: { typography: { enabled: true, selectedRules: ['ellipsis'] } },
    });
    await surface.click();
    await caretAfter(page, 'x');
    await page.keyboard.type(' a--b wait...');
    await expect.poll(read, WAIT).toBe('x a--b wait…\n');
  });

  test('Alt+Up and Alt+Down move list items; the last item stays put', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': '- one\n- two\n- three\n' },
      'a.md',
    );
    await surface.click();
    await caretAfter(page, 'three');
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.type('!');
    await expect.poll(read, WAIT).toBe('- one\n- two\n- three!\n');
    await page.keyboard.press('Alt+ArrowUp');
    await page.keyboard.type('?');
    await expect.poll(read, WAIT).toBe('- one\n- three!?\n- two\n');
    await page.keyboard.press('Alt+Shift+ArrowDown');
    await expect.poll(read, WAIT).toBe('- one\n- three!?\n- three!?\n- two\n');
  });

  test('Tab and Shift+Tab indent and outdent a list item', async ({ host, page: open }) => {
    const { page, read } = await openNote(host, open, { 'a.md': '- one\n- two\n' }, 'a.md');
    await caretAfter(page, 'two');
    await page.keyboard.press('Tab');
    await expect.poll(read, WAIT).toBe('- one\n  - two\n');
    await page.keyboard.press('Shift+Tab');
    await expect.poll(read, WAIT).toBe('- one\n- two\n');
  });

  test('Ctrl+Shift+F opens the workspace search with the selected text', async ({
    host,
    page: open,
  }) => {
    const { page, surface } = await openNote(
      host,
      open,
      { 'a.md': 'find the needle here\n' },
      'a.md',
    );
    await surface.click();
    await selectText(page, 'needle');
    await page.keyboard.press('Control+Shift+F');
    await expect
      .poll(async () => {
        const { appCommands } = (await pageState(page)) as unknown as {
          appCommands: { isSearchDrawerOpen: boolean; prefilledSearchTerm?: string };
        };
        return [appCommands.isSearchDrawerOpen, appCommands.prefilledSearchTerm];
      }, WAIT)
      .toEqual([true, 'needle']);
  });

  test('find and replace all rewrites every match; an invalid expression finds nothing', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': 'cat and cat\n\nanother **cat**\n' },
      'a.md',
      undefined,
      'cat',
    );
    await surface.click();
    await page.keyboard.press('Control+Alt+f');
    const bar = page.getByTestId('find-bar');
    // The search that opened the tab fills the bar.
    expect(await bar.getByLabel('Find').inputValue()).toBe('cat');
    await expect.poll(() => bar.getByTestId('find-position').textContent(), WAIT).toBe('1 of 3');
    await bar.getByRole('button', { name: 'Regular expression' }).click();
    await bar.getByLabel('Find').fill('(');
    await expect.poll(() => bar.getByTestId('find-position').textContent(), WAIT).toBe('0 of 0');
    expect(await page.getByRole('alert').count()).toBe(0);
    await bar.getByLabel('Find').fill('c.t');
    await expect.poll(() => bar.getByTestId('find-position').textContent(), WAIT).toBe('1 of 3');
    await bar.getByLabel('Replace').fill('dog');
    await bar.getByLabel('Replace').press('Control+Enter');
    await expect.poll(read, WAIT).toBe('dog and dog\n\nanother **dog**\n');
    await bar.getByLabel('Find').press('Escape');
    await bar.waitFor({ state: 'detached', ...WAIT });
    expect(await surface.locator('.find-match').count()).toBe(0);
  });

  test('"Extract to note" writes a new note and links it in place of the selection', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': 'alpha Idea title omega\n' },
      'a.md',
    );
    await surface.click();
    await selectText(page, 'Idea title');
    const toolbar = page.getByTestId('selection-toolbar');
    await toolbar.getByRole('button', { name: 'Extract to note' }).click();
    const popover = page.getByRole('dialog', { name: 'Save to note' });
    expect(await popover.getByRole('textbox').first().inputValue()).toBe('Idea title');
    await popover.getByRole('button', { name: 'Save' }).click();
    const extracted = join(host.workspacePath(W1), 'Idea title.md');
    await expect
      .poll(() => existsSync(extracted) && readFileSync(extracted, 'utf8'), WAIT)
      .toBe('Idea title\n');
    await expect.poll(read, WAIT).toBe('alpha [[Idea title]]  omega\n');
  });

  test('"Move to an existing note" appends the selection to the chosen note and links it', async ({
    host,
    page: open,
  }) => {
    const { page, surface, read } = await openNote(
      host,
      open,
      { 'a.md': 'keep this\n\nmove me\n', 'b.md': '---\nkind: x\n---\n\nB starts\n' },
      'a.md',
    );
    await surface.click();
    await selectText(page, 'move me');
    await page
      .getByTestId('selection-toolbar')
      .getByRole('button', { name: 'Move to an existing note' })
      .click();
    const picker = page.locator(
      '[role="dialog"][aria-label="Move to an existing note"][data-ready]',
    );
    await picker.getByRole('textbox').fill('b');
    await picker.getByRole('option', { name: /^b/ }).first().waitFor(WAIT);
    expect(await picker.getByRole('option', { name: /^a/ }).count()).toBe(0);
    await picker.getByRole('textbox').press('Enter');
    const target = join(host.workspacePath(W1), 'b.md');
    await expect
      .poll(() => readFileSync(target, 'utf8'), WAIT)
      .toBe('---\nkind: x\n---\n\nB starts\n\nmove me\n');
    await expect.poll(read, WAIT).toBe('keep this\n\n[[b]] \n');
    // The notice of the running move goes once the move is done.
    const toasts = page.locator('[data-sonner-toast]');
    await toasts.filter({ hasText: 'Moved selection to note' }).waitFor(WAIT);
    await toasts.filter({ hasText: 'Moving selection…' }).waitFor({ state: 'detached', ...WAIT });
  });
});
