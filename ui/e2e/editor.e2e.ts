// The note view in real Chromium against the real back end: typing reaches
// the file with its frontmatter, text changed on disk reaches an editor that
// holds nothing unsaved, and pending typing survives note switches, closed
// tabs and failed saves.
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import type { Page } from 'playwright-core';
import { describe } from 'vitest';

import type * as Files from '@/lib/files';
import type * as Panes from '@/lib/panes';

import { expect, test } from './support/fixtures';
import { startTestHost } from './support/harness';
import type { TestHost } from './support/harness';
import { noteEditor, openNoteTab, openWorkspacePage } from './support/notes';

const W1 = '44444444-4444-4444-8444-444444444444';
const WAIT = { timeout: 30_000, interval: 50 };
const UI_ROOT = resolve(import.meta.dirname, '..');

interface EditorWindow {
  vellarisTest: {
    files: typeof Files;
    panes: typeof Panes.layoutService;
  };
}

/** Runs `body` in the page with its test handles; `arg` is passed through. */
function inPage<A, R>(
  page: Page,
  body: (test: EditorWindow['vellarisTest'], arg: A) => R | Promise<R>,
  arg: A,
) {
  return page.evaluate(
    ({ source, arg }) => {
      const handles = (window as unknown as EditorWindow).vellarisTest;
      return (new Function(`return (${source})`)() as typeof body)(handles, arg as A);
    },
    { source: body.toString(), arg },
  ) as Promise<R>;
}

/** Opens the workspace and waits until its folder watcher runs. */
const openWorkspace = (
  host: TestHost,
  open: (path: string, label?: string) => Promise<Page>,
  label = 'main',
): Promise<Page> => openWorkspacePage(host, open, W1, label);

/** Opens the note in a new tab of the focused pane; answers the tab's id. */
async function openNote(page: Page, fileId: string): Promise<number> {
  const id = await openNoteTab(page, W1, fileId);
  await shownEditor(page, id, fileId).waitFor(WAIT);
  return id;
}

/** The editable surface of the tab's editor once it shows `fileId`. */
const shownEditor = noteEditor;

const editorText = (page: Page, tabId: number) =>
  page.locator(`#editor-${tabId}`).evaluate((element) => element.textContent ?? '');

/** The last body a save of the note handed to the back end. */
const handedOver = (page: Page, fileId: string) =>
  page.evaluate(
    (id) => (window as unknown as { handed: Record<string, string> }).handed[id] ?? null,
    fileId,
  );

/** Puts the caret at the end of the editor's first block and types. */
async function typeAtEnd(page: Page, tabId: number, text: string): Promise<void> {
  const first = page.locator(`#editor-${tabId} > *`).first();
  await first.click();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

describe('the note view', () => {
  test('typing saves the body after the pause with the frontmatter kept; a clean editor takes text from disk, a dirty one keeps its own', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Editor',
        files: { 'a.md': '---\ntitle: A\n---\n\nhello\n' },
      },
    ]);
    const file = join(host.workspacePath(W1), 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    expect(await editorText(page, tab)).toBe('hello');

    await typeAtEnd(page, tab, ' world');
    const typed = Date.now();
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('---\ntitle: A\n---\n\nhello world\n');
    const after = Date.now() - typed;
    console.info(`typing reached the file ${after} ms after the last key`);
    expect(after).toBeGreaterThanOrEqual(400);

    // An outside rewrite reaches the clean editor, as a load: no save, no undo step.
    writeFileSync(file, '---\ntitle: A\n---\n\nrewritten outside\n');
    await expect.poll(() => editorText(page, tab), WAIT).toBe('rewritten outside');
    const mtime = statSync(file).mtimeMs;
    await page.locator(`#editor-${tab}`).focus();
    await page.keyboard.press('Control+z');
    await new Promise((done) => setTimeout(done, 1_500));
    expect(await editorText(page, tab)).toBe('rewritten outside');
    expect(statSync(file).mtimeMs).toBe(mtime);
    expect(readFileSync(file, 'utf8')).toBe('---\ntitle: A\n---\n\nrewritten outside\n');

    // Typing not yet saved wins over text from elsewhere.
    await typeAtEnd(page, tab, ' mine');
    await inPage(
      page,
      (t, fileId) => t.files.raiseExternalFileUpdate({ fileId, markdown: 'from elsewhere\n' }),
      'a.md',
    );
    expect(await editorText(page, tab)).toBe('rewritten outside mine');
    await expect
      .poll(() => readFileSync(file, 'utf8'), WAIT)
      .toBe('---\ntitle: A\n---\n\nrewritten outside mine\n');
  });

  test('typing is saved when the tab switches notes or closes within the pause, and a save from a second window reaches the first', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([
      {
        uuid: W1,
        name: 'Editor',
        files: { 'a.md': 'alpha\n', 'b.md': 'beta\n', 'c.md': 'gamma\n' },
      },
    ]);
    const root = host.workspacePath(W1);
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');

    await typeAtEnd(page, tab, ' one');
    await inPage(
      page,
      (t, { ws, tab }) => t.panes.updateTabState(ws, tab, { fileId: 'b.md', title: 'b' }),
      { ws: W1, tab },
    );
    await shownEditor(page, tab, 'b.md').waitFor(WAIT);
    expect(await editorText(page, tab)).toBe('beta');
    await expect.poll(() => readFileSync(join(root, 'a.md'), 'utf8'), WAIT).toBe('alpha one\n');
    expect(readFileSync(join(root, 'b.md'), 'utf8')).toBe('beta\n');

    const other = await openNote(page, 'c.md');
    await typeAtEnd(page, other, ' two');
    await inPage(page, (t, { ws, other }) => t.panes.closeTab(ws, other), { ws: W1, other });
    await expect.poll(() => readFileSync(join(root, 'c.md'), 'utf8'), WAIT).toBe('gamma two\n');

    // A second window of the workspace edits b.md: the first window's clean editor follows.
    const second = await openWorkspace(host, open, `ws-${W1}`);
    const there = await openNote(second, 'b.md');
    await typeAtEnd(second, there, ' from the second window');
    await expect.poll(() => editorText(page, tab), WAIT).toBe('beta from the second window');
    expect(readFileSync(join(root, 'b.md'), 'utf8')).toBe('beta from the second window\n');
  });

  test('a failed save shows its error and keeps the text, which a later save writes', async ({
    host,
    page: open,
  }) => {
    host.seedWorkspaces([{ uuid: W1, name: 'Editor', files: { 'a.md': 'alpha\n' } }]);
    const root = host.workspacePath(W1);
    const file = join(root, 'a.md');
    const page = await openWorkspace(host, open);
    const tab = await openNote(page, 'a.md');
    // Immutable, the note and its folder refuse every write, even root's.
    const lock = (flag: '+i' | '-i') => execFileSync('chattr', [flag, file, root]);
    lock('+i');
    try {
      await typeAtEnd(page, tab, ' kept');
      await page
        .getByText(/^Failed to save changes - /)
        .first()
        .waitFor(WAIT);
      expect(await editorText(page, tab)).toBe('alpha kept');
      expect(readFileSync(file, 'utf8')).toBe('alpha\n');
    } finally {
      lock('-i');
    }
    await typeAtEnd(page, tab, '!');
    await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toBe('alpha kept!\n');
  });

  test(
    '20 corpus READMEs opened in tabs, one character typed and deleted, are saved in the editor’s form',
    { timeout: 300_000 },
    async ({ browser, host, page: open }) => {
      const lock = JSON.parse(readFileSync(join(UI_ROOT, 'package-lock.json'), 'utf8')) as {
        packages: Record<string, unknown>;
      };
      const texts = [
        ...new Set(
          Object.keys(lock.packages)
            .filter((path) => path.startsWith('node_modules/'))
            .map((path) => join(UI_ROOT, path, 'README.md'))
            .filter((path) => {
              try {
                return statSync(path).size < 60_000;
              } catch {
                return false;
              }
            })
            .sort()
            .map((path) => readFileSync(path, 'utf8'))
            // A text opening with a fence line would be read as frontmatter.
            .filter((text) => !text.startsWith('---') && text.trim() !== ''),
        ),
      ].slice(0, 20);
      expect(texts).toHaveLength(20);
      const files = Object.fromEntries(texts.map((text, n) => [`r${n}.md`, text]));

      // The saved forms, from the editor alone on the harness page.
      const harness = await startTestHost({ root: 'harness' });
      const context = await browser.newContext();
      let forms: string[];
      try {
        const bench = await context.newPage();
        await bench.goto(harness.pageUrl('/harness/index.html'));
        await bench.waitForFunction(() => 'vellarisHarness' in window, undefined, WAIT);
        forms = await bench.evaluate(
          (all) =>
            (
              window as unknown as {
                vellarisHarness: { savedForms(t: string[]): Promise<string[]> };
              }
            ).vellarisHarness.savedForms(all),
          texts,
        );
      } finally {
        await context.close();
        await harness.stop();
      }

      host.seedWorkspaces([{ uuid: W1, name: 'Corpus', files }]);
      const page = await openWorkspace(host, open);
      // What each save hands to the back end, whose extraction writes the file in its own forms.
      await page.evaluate((name) => {
        const handed: Record<string, string> = {};
        (window as unknown as { handed: Record<string, string> }).handed = handed;
        window.addEventListener(name, (event) => {
          const { fileId, sourceMarkdown } = (event as CustomEvent<Files.FileInternalSave>).detail;
          if (sourceMarkdown !== undefined) handed[fileId] = sourceMarkdown;
        });
      }, 'vellaris-file-internal-save');
      for (let n = 0; n < texts.length; n++) {
        const tab = await openNote(page, `r${n}.md`);
        // One character in and out at the document's end, as two changes of the user's.
        await page.locator(`#editor-${tab}`).evaluate((element) => {
          type View = {
            state: {
              doc: { content: { size: number } };
              tr: {
                insertText(t: string, at: number): unknown;
                delete(a: number, b: number): unknown;
              };
            };
            dispatch(tr: unknown): void;
          };
          const { view } = (element as unknown as { editor: { view: View } }).editor;
          const end = view.state.doc.content.size - 1;
          view.dispatch(view.state.tr.insertText('x', end));
          view.dispatch(view.state.tr.delete(end, end + 1));
        });
      }
      for (let n = 0; n < texts.length; n++) {
        await expect.poll(() => handedOver(page, `r${n}.md`), WAIT).toBe(forms[n]);
      }
    },
  );

  test(
    'opens a 1 MB note to an editable editor and keeps typing in it quick, printed',
    { timeout: 300_000 },
    async ({ host, page: open }) => {
      const fixtures = join(UI_ROOT, 'src', 'lib', 'editor', 'fixtures');
      const forms = readFileSync(join(fixtures, 'forms.md'), 'utf8');
      const small: string[] = [];
      for (let size = 0; size < 20_000; size += forms.length + 1) small.push(forms);
      const large: string[] = [];
      for (let size = 0; size < 1_000_000; size += forms.length + 1) large.push(forms);
      host.seedWorkspaces([
        {
          uuid: W1,
          name: 'Large',
          files: { 'small.md': small.join('\n'), 'large.md': large.join('\n') },
        },
      ]);
      const page = await openWorkspace(host, open);
      for (const name of ['small.md', 'large.md']) {
        const started = Date.now();
        const tab = await openNote(page, name);
        const openMs = Date.now() - started;
        await page.locator(`#editor-${tab}`).focus();
        // Keydown to the next frame, for keys typed one at a time.
        const latencies = await page.locator(`#editor-${tab}`).evaluate(async (element) => {
          const times: number[] = [];
          for (let n = 0; n < 40; n++) {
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
        });
        const p95 = latencies[Math.floor(latencies.length * 0.95)]!;
        console.info(
          `${name} (${name === 'small.md' ? '20 KB' : '1 MB'}): open to an editable editor ${openMs} ms, typing keydown to frame p95 ${Math.round(p95)} ms`,
        );
      }
    },
  );
});
