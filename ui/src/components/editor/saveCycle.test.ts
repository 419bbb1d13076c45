// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import { undoDepth } from '@tiptap/pm/history';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createMarkdownEditor, loadMarkdown } from '@/lib/editor';

import { NoteEditorExtras } from './extras';
import { READ_ONLY_FLUSH_ERROR, SAVE_DEBOUNCE_MS, SaveCycle } from './saveCycle';

interface Rig {
  editor: Editor;
  cycle: SaveCycle;
  saves: string[];
  /** Makes the next saves fail. */
  failing: { on: boolean };
  readOnly: { on: boolean };
}

const editors: Editor[] = [];

function rig(markdown: string): Rig {
  const editor = createMarkdownEditor({ content: markdown, extensions: [NoteEditorExtras] });
  editors.push(editor);
  const saves: string[] = [];
  const failing = { on: false };
  const readOnly = { on: false };
  const cycle = new SaveCycle({
    editor,
    isReadOnly: () => readOnly.on,
    save: (text) => {
      saves.push(text);
      return failing.on ? Promise.reject(new Error('disk full')) : Promise.resolve();
    },
  });
  editor.on('transaction', ({ transaction }) => cycle.onTransaction(transaction));
  return { editor, cycle, saves, failing, readOnly };
}

/** Types at the end of the first paragraph, as a user would. */
function type(editor: Editor, text: string): void {
  const end = editor.state.doc.firstChild!.nodeSize - 1;
  editor.view.dispatch(editor.state.tr.insertText(text, end));
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  for (const editor of editors.splice(0)) editor.destroy();
});

describe('the save cycle', () => {
  it('saves the text once, 500 ms after the last change', async () => {
    const { editor, saves } = rig('hello\n');
    type(editor, ' a');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS - 100);
    type(editor, 'b');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS - 1);
    expect(saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toEqual(['hello ab\n']);
  });

  it.each([
    {
      name: 'a content load',
      act: (r: Rig) => loadMarkdown(r.editor, 'loaded\n'),
    },
    {
      name: 'a change while the suppress switch is set',
      act: (r: Rig) => {
        r.cycle.suppressNextSave();
        type(r.editor, '!');
      },
    },
    {
      name: 'a replacement from elsewhere',
      act: (r: Rig) => r.cycle.replace('from elsewhere\n'),
    },
  ])('never saves $name, and drops the change waiting before it', async ({ act }) => {
    const r = rig('hello\n');
    type(r.editor, ' typed');
    act(r);
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS * 2);
    expect(r.saves).toEqual([]);
    expect(r.cycle.isDirty()).toBe(false);
    // The switch serves one change only.
    type(r.editor, '?');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(r.saves).toHaveLength(1);
  });

  it('saves at once on request and forgets a cancelled change', async () => {
    const { editor, cycle, saves } = rig('hello\n');
    type(editor, ' now');
    await cycle.saveImmediately();
    expect(saves).toEqual(['hello now\n']);
    type(editor, ' later');
    cycle.cancelPendingSave();
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS * 2);
    expect(saves).toEqual(['hello now\n']);
    expect(cycle.isDirty()).toBe(false);
  });

  it('does not save a read-only editor, and its flush fails with the read-only sentence', async () => {
    const r = rig('hello\n');
    type(r.editor, ' typed');
    r.readOnly.on = true;
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(r.saves).toEqual([]);
    await expect(r.cycle.flush()).rejects.toThrow(READ_ONLY_FLUSH_ERROR);
    r.readOnly.on = false;
    await r.cycle.flush();
    expect(r.saves).toEqual(['hello typed\n']);
  });

  it('flushes a waiting change at once and waits for saves in flight', async () => {
    const editor = createMarkdownEditor({ content: 'hello\n' });
    editors.push(editor);
    const settled: string[] = [];
    const cycle = new SaveCycle({
      editor,
      isReadOnly: () => false,
      save: (text) =>
        new Promise<void>((resolve) =>
          setTimeout(() => {
            settled.push(text);
            resolve();
          }, 50),
        ),
    });
    editor.on('transaction', ({ transaction }) => cycle.onTransaction(transaction));
    type(editor, ' one');
    const first = cycle.saveImmediately();
    type(editor, ' two');
    const flushed = cycle.flush();
    await vi.advanceTimersByTimeAsync(200);
    await flushed;
    await first;
    expect(settled).toEqual(['hello one\n', 'hello one two\n']);
    expect(cycle.hasPendingSave()).toBe(false);
  });

  it('keeps the text of a failed save unsaved, and the next change saves again', async () => {
    const r = rig('hello\n');
    r.failing.on = true;
    type(r.editor, ' lost?');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(r.saves).toEqual(['hello lost?\n']);
    expect(r.cycle.isDirty()).toBe(true);
    expect(r.cycle.onOutsideUpdate('outside\n')).toBe('kept-unsaved');
    r.failing.on = false;
    type(r.editor, ' no');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(r.saves.at(-1)).toBe('hello lost? no\n');
    expect(r.cycle.isDirty()).toBe(false);
  });
});

describe('text from elsewhere', () => {
  const TABLE = '| a | b |\n| --- | --- |\n| 1 | 2 |\n';
  it.each([
    {
      name: 'replaces a clean editor without an undo step or a save',
      start: 'hello\n',
      typed: null,
      incoming: 'rewritten outside\n',
      outcome: 'replaced',
      shown: 'rewritten outside\n',
    },
    {
      name: 'is ignored by an editor with unsaved typing',
      start: 'hello\n',
      typed: ' mine',
      incoming: 'rewritten outside\n',
      outcome: 'kept-unsaved',
      shown: 'hello mine\n',
    },
    {
      name: 'the same text is only recorded as saved',
      start: 'hello\n',
      typed: ' mine',
      incoming: 'hello mine\n',
      outcome: 'recorded',
      shown: 'hello mine\n',
    },
    {
      name: 'differing in width comments only, changes nothing shown',
      start: TABLE,
      typed: null,
      incoming: `<!--vellaris-table-cols:120,0-->\n${TABLE}`,
      outcome: 'recorded',
      shown: TABLE,
    },
  ])('$name', async ({ start, typed, incoming, outcome, shown }) => {
    const r = rig(start);
    if (typed) type(r.editor, typed);
    const depth = undoDepth(r.editor.state);
    expect(r.cycle.onOutsideUpdate(incoming)).toBe(outcome);
    expect(r.cycle.currentMarkdown()).toBe(shown);
    expect(undoDepth(r.editor.state)).toBe(depth);
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS * 2);
    expect(r.saves).toEqual(typed && outcome === 'kept-unsaved' ? [shown] : []);
  });

  it('ignores the echo of its own save and a repeat of the last update', async () => {
    const r = rig('hello\n');
    type(r.editor, ' saved');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    // The back end hands back its own extraction of the saved body.
    r.cycle.onInternalSave('hello saved\n', 'hello saved\n\n');
    type(r.editor, ' more');
    expect(r.cycle.onOutsideUpdate('hello saved\n\n')).toBe('ignored');
    expect(r.cycle.currentMarkdown()).toBe('hello saved more\n');
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(r.cycle.onOutsideUpdate('outside\n')).toBe('replaced');
    type(r.editor, '!');
    expect(r.cycle.onOutsideUpdate('outside\n')).toBe('ignored');
    expect(r.cycle.currentMarkdown()).toBe('outside!\n');
  });
});
