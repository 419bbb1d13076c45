// The real desktop application under Xvfb with an outside Markdown file in its
// own window: a close from the window manager waits for the page, which keeps
// the window open while unsaved typing stands against another program's
// change, and lets it go once the user chose a version.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { DESKTOP_APP, launchDesktopApp } from './support/desktopApp';

const APP = DESKTOP_APP;
const RESULTS = resolve(import.meta.dirname, '..', 'test-results');
const SCREENSHOT = join(RESULTS, 'desktop-external-conflict.png');
const WAIT = { timeout: 60_000, interval: 100 };
const REFUSAL = 'Resolve the external edit conflict before closing';

const launchApp = launchDesktopApp;

describe.skipIf(!existsSync(APP))('an external document in the desktop application', () => {
  it(
    'stays open on a window-manager close over an unresolved conflict and closes once resolved',
    {
      timeout: 300_000,
    },
    async () => {
      const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-external-'));
      const folder = join(dataDir, 'Desktop');
      mkdirSync(folder);
      mkdirSync(RESULTS, { recursive: true });
      const file = join(folder, 'Plan.md');
      writeFileSync(file, '# Plan\n\nDraft\n');
      const app = launchApp(dataDir);
      try {
        await app.next((message) => message.event === 'shown' && message.window === 'main');
        const opened = (await app.evaluate(
          `return await window.vellarisHost.invoke('open_external_document_window', { fileUrl: ${JSON.stringify(file)} });`,
          'main',
        )) as { window_label: string };
        const label = opened.window_label;
        expect(label).toMatch(/^external-/);
        const editorId = `external-editor-${label.slice('external-'.length)}`;
        const inWindow = (script: string) => app.evaluate(script, label);
        await expect
          .poll(
            () =>
              inWindow(
                `return !!document.querySelector('[data-content-applied] #${editorId}[contenteditable="true"]');`,
              ),
            WAIT,
          )
          .toBe(true);

        // Typing, then another program's write before the typing's save: the
        // save may still win the race on a slow machine, so try again until
        // the page shows the conflict.
        const barShown = `return !!document.querySelector('[data-testid="external-conflict-bar"]');`;
        for (let round = 1; !(await inWindow(barShown)); round += 1) {
          expect(round, 'rounds until a conflict').toBeLessThan(20);
          await inWindow(`
          const editor = document.getElementById(${JSON.stringify(editorId)});
          editor.focus();
          const range = document.createRange();
          range.selectNodeContents(editor.lastElementChild);
          range.collapse(false);
          const selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          document.execCommand('insertText', false, ' mine');
          return true;`);
          writeFileSync(file, `Theirs ${round}\n`);
          await expect
            .poll(
              () =>
                inWindow(
                  `${barShown.slice(0, -1)} || document.getElementById(${JSON.stringify(editorId)}).textContent === 'Theirs ${round}';`,
                ),
              WAIT,
            )
            .toBe(true);
        }
        const theirs = readFileSync(file, 'utf8');

        await app.request({ op: 'close', window: label });
        await expect
          .poll(
            () => inWindow(`return document.body.innerText.includes(${JSON.stringify(REFUSAL)});`),
            WAIT,
          )
          .toBe(true);
        expect(await app.labels()).toContain(label);
        expect(await inWindow(barShown)).toBe(true);
        expect((await app.request({ op: 'snapshot', window: label, path: SCREENSHOT })).ok).toBe(
          true,
        );
        expect(readFileSync(file, 'utf8')).toBe(theirs);

        await inWindow(`
        const keep = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Keep my edits');
        keep.click();
        return true;`);
        await expect.poll(() => readFileSync(file, 'utf8'), WAIT).toContain('mine');
        await expect.poll(() => inWindow(barShown), WAIT).toBe(false);
        await app.request({ op: 'close', window: label });
        await expect.poll(() => app.labels(), WAIT).not.toContain(label);
      } finally {
        await app.stop();
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  );
});
