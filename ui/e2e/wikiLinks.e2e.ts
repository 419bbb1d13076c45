// Wiki links in real Chromium against the real back end: what a link shows,
// where it leads (scrolled to its heading), creating the note a link names,
// a link whose note cannot be created, and the heading completion.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Panes from '@/lib/panes';

import { expect, test } from './support/fixtures';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '55555555-5555-4555-8555-555555555555';
const WAIT = { timeout: 30_000, interval: 50 };

interface LinksWindow {
  vellarisTest: { panes: typeof Panes.layoutService };
}

const openWorkspace = (host: TestHost, open: (path: string) => Promise<Page>) =>
  openWorkspacePage(host, open, W1);

/** Opens the note in a tab of the focused pane; answers the tab's id once it shows the note. */
async function openNote(page: Page, fileId: string): Promise<number> {
  const id = await openNoteTab(page, W1, fileId);
  await noteEditor(page, id, fileId).waitFor(WAIT);
  return id;
}

const shownEditor = noteEditor;

/** Hovers `link` and answers the lines of the tooltip it shows, then moves away. */
async function tooltipOf(page: Page, link: Locator): Promise<string[]> {
  await link.hover();
  const tip = page.getByTestId('doc-link-tooltip');
  await tip.waitFor({ state: 'visible', ...WAIT });
  const lines = await tip.locator('div').allTextContents();
  await page.mouse.move(0, 0);
  await tip.waitFor({ state: 'hidden', ...WAIT });
  return lines;
}

/** The editor showing `fileId` in whichever tab. */
const editorOf = (page: Page, fileId: string) =>
  page.locator(`[data-note-id="${fileId}"][data-content-applied] .vellaris-editor`);

describe('wiki links in the document', () => {
  test('a link shows its alias and Ctrl+click opens its note at the heading, the collapsed section above expanded', async ({
    host,
    page: open,
  }) => {
    const filler = Array.from({ length: 60 }, (_, i) => `Line ${i + 1}`).join('\n\n');
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: {
          'a.md': 'See [[Projects/Plan#Next steps|plan]] now\n',
          'Projects/Plan.md': `# Plan\n\n${filler}\n\n## Next steps\n\nDo it\n\n${filler}\n`,
        },
      },
    ]);
    const page = await openWorkspace(host, open);

    // Collapse the section holding the heading, then close the note.
    const planTab = await openNote(page, 'Projects/Plan.md');
    const plan = shownEditor(page, planTab, 'Projects/Plan.md');
    await plan.locator('h1').hover();
    await plan.locator('h1 .heading-chevron').click();
    await expect.poll(() => plan.locator('h2').isVisible(), WAIT).toBe(false);
    await page.evaluate(
      async ({ ws, tab }) => {
        await (window as unknown as LinksWindow).vellarisTest.panes.closeTab(ws, tab);
      },
      { ws: W1, tab: planTab },
    );

    const tab = await openNote(page, 'a.md');
    const link = shownEditor(page, tab, 'a.md').locator('[data-type="doc-link"]');
    await expect.poll(() => link.getAttribute('data-link-state'), WAIT).toBe('note');
    expect(await link.textContent()).toBe('plan');
    expect(await tooltipOf(page, link)).toEqual([
      'Link destination',
      'Projects/Plan.md',
      'Heading',
      'Next steps',
    ]);
    // The styled tooltip only: no second, native one.
    expect(await link.getAttribute('title')).toBeNull();

    await link.click({ modifiers: ['Control'] });
    const opened = editorOf(page, 'Projects/Plan.md');
    const heading = opened.locator('h2', { hasText: 'Next steps' });
    await heading.waitFor({ state: 'visible', ...WAIT });
    await expect
      .poll(
        () =>
          heading.evaluate((element) => {
            const scroller = element.closest('[data-testid="note-editor"]')!;
            return Math.abs(
              element.getBoundingClientRect().top - scroller.getBoundingClientRect().top,
            );
          }),
        WAIT,
      )
      .toBeLessThan(40);
    await expect
      .poll(
        () =>
          page.evaluate(() => {
            const node = window.getSelection()?.anchorNode;
            return (node instanceof Element ? node : node?.parentElement)?.closest('h2')
              ?.textContent;
          }),
        WAIT,
      )
      .toContain('Next steps');
    // Showing the link never changed its text.
    expect(readFileSync(join(host.workspacePath(W1), 'a.md'), 'utf8')).toBe(
      'See [[Projects/Plan#Next steps|plan]] now\n',
    );
  });

  test('a missing anchor is reported; a missing note is created on click and the link resolves', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: { 'a.md': '[[Plan#Nope]] and [[Ideas/New one]]\n', 'Plan.md': '# Plan\n' },
      },
    ]);
    const root = host.workspacePath(W1);
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const links = shownEditor(page, tab, 'a.md').locator('[data-type="doc-link"]');

    const missing = links.nth(1);
    await expect.poll(() => missing.getAttribute('data-link-state'), WAIT).toBe('missing');
    expect(await tooltipOf(page, missing)).toEqual([
      'Linked Note does not exist. Click to create it.',
    ]);
    expect(existsSync(join(root, 'Ideas/New one.md'))).toBe(false);
    await missing.click();
    await expect.poll(() => existsSync(join(root, 'Ideas/New one.md')), WAIT).toBe(true);
    await expect.poll(() => missing.getAttribute('data-link-state'), WAIT).toBe('note');

    await expect.poll(() => links.nth(0).getAttribute('data-link-state'), WAIT).toBe('note');
    await links.nth(0).click();
    await page.getByText('Heading “Nope” was not found').waitFor(WAIT);
  });

  test('a link whose note cannot be created shows why and keeps its text through a save', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Links', files: { 'a.md': 'Go [[a//b]]\n' } }]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const editor = shownEditor(page, tab, 'a.md');
    const link = editor.locator('[data-type="doc-link"]');
    await expect.poll(() => link.getAttribute('data-link-state'), WAIT).toBe('missing');
    expect(await tooltipOf(page, link)).toEqual([
      'Cannot create note: Empty path segment (double slashes or leading/trailing slashes)',
    ]);
    await link.click();
    await page
      .getByText(
        'Cannot create note: Empty path segment (double slashes or leading/trailing slashes)',
      )
      .waitFor(WAIT);

    await editor.locator('p').click();
    await page.keyboard.press('End');
    await page.keyboard.type(' later');
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('Go [[a//b]] later\n');
  });

  test("a link to a folder is a chip with the folder's own icon, else the folder icon", async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: {
          'a.md': 'See [[Projects]] and [[Archive]]\n',
          'Projects/Plan.md': 'plan\n',
          'Projects/config.json': JSON.stringify({
            pinned: false,
            icon: 'lucide:Rocket',
            iconColor: 'teal',
          }),
          'Archive/Old.md': 'old\n',
        },
      },
    ]);
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const links = shownEditor(page, tab, 'a.md').locator('[data-type="doc-link"]');
    for (const [index, name, icon] of [
      [0, 'Projects', 'lucide:Rocket'],
      [1, 'Archive', 'FolderIcon'],
    ] as const) {
      const link = links.nth(index);
      await expect.poll(() => link.getAttribute('data-link-state'), WAIT).toBe('folder');
      await expect.poll(() => link.locator('svg').getAttribute('data-icon'), WAIT).toBe(icon);
      expect(await link.textContent()).toBe(name);
      expect(await link.getAttribute('role')).toBeNull();
    }
  });

  test('Backspace right after a link turns it back into its text', async ({ host, page: open }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Links', files: { 'a.md': 'x [[Plan]]\n' } }]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const editor = shownEditor(page, tab, 'a.md');
    await editor.locator('p').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Escape');
    await page.keyboard.type('X]]');
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('x [[PlanX]] \n');
    await expect.poll(() => editor.locator('[data-type="doc-link"]').count(), WAIT).toBe(1);
  });
});

describe('wiki-link completion', () => {
  test('"[[" offers notes, Tab browses the indexed headings of another note, Enter links the heading', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: {
          'a.md': 'Start\n',
          'Projects/Plan.md': '# Plan\n\n## Next steps\n\n## Risks\n',
          'Other.md': 'other\n',
        },
      },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const editor = shownEditor(page, tab, 'a.md');
    await editor.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' [[Pla');
    const menu = page.getByTestId('wiki-link-menu');
    // The creation entry follows once the back end says no "Pla.md" exists at the top.
    await expect
      .poll(() => menu.getByRole('option').allTextContents(), WAIT)
      .toEqual(['Projects/Plan', 'Create Pla note at root']);

    await page.keyboard.press('Tab');
    await menu.getByRole('option', { name: 'H2 Next steps' }).waitFor(WAIT);
    expect(await menu.getByRole('option').allTextContents()).toEqual([
      'H1 Plan',
      'H2 Next steps',
      'H2 Risks',
    ]);
    await page.keyboard.type('ris');
    await expect.poll(() => menu.getByRole('option').allTextContents(), WAIT).toEqual(['H2 Risks']);
    await page.keyboard.press('Enter');
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('Start [[Projects/Plan#Risks]] \n');
    await expect
      .poll(() => editor.locator('[data-type="doc-link"]').textContent(), WAIT)
      .toBe('Projects/Plan › Risks');
  });
});

describe('wiki links to inbox captures and attachments', () => {
  const PNG = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==',
    'base64',
  );

  test('"[[" finds captures by number, title and first line; Ctrl+click opens one as an inbox tab', async ({
    host,
    page: open,
  }) => {
    const capture = '.vellaris/inbox/2026-12-02_09-00-00-000';
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: {
          'a.md': 'Start\n',
          '.vellaris/inbox/2026-12-01_09-00-00-000.md':
            '---\ninbox_number: 3\ntitle: Groceries\n---\nmilk and eggs\n',
          [`${capture}.md`]: '---\ninbox_number: 12\n---\n## Call **Bob** about `taxes`\n',
        },
      },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const editor = shownEditor(page, tab, 'a.md');
    await editor.locator('p').first().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' [[');
    const menu = page.getByTestId('wiki-link-menu');
    for (const [query, found] of [
      ['INB-12', 'INB-12 Call Bob about taxes'],
      ['grocer', 'INB-3 Groceries'],
      ['eggs', 'INB-3 Groceries'],
      ['bob', 'INB-12 Call Bob about taxes'],
    ] as const) {
      await page.keyboard.type(query);
      await expect
        .poll(() => menu.getByRole('option').allTextContents(), WAIT)
        .toEqual([found, `Create ${query} note at root`]);
      for (let i = 0; i < query.length; i += 1) await page.keyboard.press('Backspace');
    }
    await page.keyboard.type('Bob');
    await menu.getByRole('option', { name: 'INB-12 Call Bob about taxes' }).waitFor(WAIT);
    await page.keyboard.press('Enter');
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe(`Start [[${capture}]] \n`);

    const link = editor.locator('[data-type="doc-link"]');
    await expect.poll(() => link.getAttribute('data-link-state'), WAIT).toBe('note');
    await link.click({ modifiers: ['Control'] });
    await page
      .getByTestId('tab-content')
      .locator('h1', { hasText: 'INB-12 Call Bob about taxes' })
      .waitFor({ state: 'visible', ...WAIT });
    expect(new URL(page.url()).pathname).toBe(`/workspace/${W1}/notes`);
  });

  test('a picked image goes in as a figure and a video as a video, each a block with the caret on the line after it', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Links',
        files: {
          'a.md': 'Start\n',
          '.attachments/pic.png': PNG,
          '.attachments/clip.webm': Buffer.alloc(16),
        },
      },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    const editor = shownEditor(page, tab, 'a.md');
    const menu = page.getByTestId('wiki-link-menu');
    await editor.locator('p').first().click();
    await page.keyboard.press('End');
    // Typed at the end of a line of text: the figure goes below that line.
    await page.keyboard.type('[[pic');
    await menu.getByRole('option', { name: 'pic.png' }).waitFor(WAIT);
    await page.keyboard.press('Enter');
    await editor.locator('.media-image').waitFor(WAIT);
    await page.keyboard.type('after');
    await page.keyboard.press('Enter');
    await page.keyboard.type('[[clip');
    await menu.getByRole('option', { name: 'clip.webm' }).waitFor(WAIT);
    await page.keyboard.press('Enter');
    await editor.locator('.media-video').waitFor(WAIT);
    await page.keyboard.type('end');
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('Start\n\n![[pic.png]]\n\nafter\n\n![[clip.webm]]\n\nend\n');
    // Blocks of their own, not inside the paragraphs they were typed in.
    expect(await editor.locator('p .media-node').count()).toBe(0);
  });
});
