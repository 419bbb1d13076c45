import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installHost, MemoryHost } from '@/host';
import type { ExternalDocument } from '@/host';

import { AUTOSAVE_MS, CLOSE_REFUSAL, DocumentSession } from './documentSession';

const doc = (markdown: string, version: string): ExternalDocument => ({
  sessionId: 's1',
  name: 'Plan.md',
  parentName: 'Desktop',
  markdown,
  version,
});

/** A file on a fake disk behind the back end's document commands. */
class Disk {
  markdown = '---\ntitle: Plan\n---\n# Plan\n';
  version = 1;
  exists: boolean | 'fails' = true;
  /** Holds the next save's answer until released. */
  gate: Promise<void> | null = null;
  failSaves = false;
  readonly host = new MemoryHost();

  constructor() {
    this.host.handle('read_external_document', () => doc(this.markdown, `v${this.version}`));
    this.host.handle('save_external_document', async (args) => {
      const gate = this.gate;
      this.gate = null;
      if (gate) await gate;
      if (this.failSaves) throw 'Could not save document: No space left on device';
      if (!args.force && args.expectedVersion !== `v${this.version}`) {
        return { status: 'conflict', document: doc(this.markdown, `v${this.version}`) };
      }
      this.write(String(args.markdown));
      return { status: 'saved', document: doc(this.markdown, `v${this.version}`) };
    });
    this.host.handle('external_document_exists', () => {
      if (this.exists === 'fails') throw 'External document session no longer exists';
      return this.exists;
    });
    installHost(this.host.window('external-s1'));
  }

  write(markdown: string) {
    this.markdown = markdown;
    this.version += 1;
  }

  saves() {
    return this.host.callsOf('save_external_document').map((call) => call.args);
  }
}

async function open() {
  const shown: string[] = [];
  const failed: string[] = [];
  const session = new DocumentSession('s1', {
    replace: ({ text }) => shown.push(text),
    changed: () => undefined,
    saveFailed: (name) => failed.push(name),
  });
  await session.load();
  return { session, shown, failed };
}

describe('DocumentSession', () => {
  let disk: Disk;
  beforeEach(() => {
    vi.useFakeTimers();
    disk = new Disk();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows frontmatter as a yaml block and writes it back as dashes', async () => {
    const { session, shown } = await open();
    expect(shown).toEqual(['```yaml\ntitle: Plan\n```\n\n# Plan\n']);
    session.edited('```yaml\ntitle: Plan\n```\n\n# Plan\n\nMore\n');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(disk.markdown).toBe('---\ntitle: Plan\n---\n# Plan\n\nMore\n');
  });

  it('saves once, 500 ms after the last of two seconds of typing', async () => {
    const { session } = await open();
    let text = '```yaml\ntitle: Plan\n```\n\n# Plan\n';
    for (let elapsed = 0; elapsed < 2000; elapsed += 100) {
      text += 'x';
      session.edited(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    // 100 ms of the wait have passed with the last step.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 101);
    expect(disk.saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.saves()).toHaveLength(1);
    expect(disk.saves()[0]).toMatchObject({ sessionId: 's1', expectedVersion: 'v1', force: false });
    expect(session.snapshot()).toMatchObject({ dirty: false, state: 'saved' });
  });

  it('skips a save when nothing changed, and typing back to the saved text is clean', async () => {
    const { session } = await open();
    expect(await session.save()).toBe(true);
    session.edited('```yaml\ntitle: Plan\n```\n\n# Plan!\n');
    session.edited('```yaml\ntitle: Plan\n```\n\n# Plan\n');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS * 2);
    expect(disk.saves()).toHaveLength(0);
    expect(session.snapshot().dirty).toBe(false);
  });

  it('shows a conflict, refuses plain saves, and "Keep my edits" writes with force once', async () => {
    const { session } = await open();
    disk.write('Theirs\n');
    session.edited('```yaml\ntitle: Plan\n```\n\nMine\n');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(session.snapshot()).toMatchObject({ state: 'error', dirty: true });
    expect(session.snapshot().conflict?.markdown).toBe('Theirs\n');
    expect(await session.save()).toBe(false);
    expect(disk.saves()).toHaveLength(1);

    // Answered twice: the second finds nothing left to resolve.
    await Promise.all([session.keepMyEdits(), session.keepMyEdits()]);
    expect(disk.saves().map((args) => args.force)).toEqual([false, true]);
    expect(disk.markdown).toBe('---\ntitle: Plan\n---\nMine\n');
    expect(session.snapshot()).toMatchObject({ conflict: null, dirty: false, state: 'saved' });
  });

  it('"Reload from disk" takes the other version and is clean', async () => {
    const { session, shown } = await open();
    disk.write('Theirs\n');
    session.edited('Mine\n');
    await session.save();
    session.reloadFromDisk();
    expect(shown.at(-1)).toBe('Theirs\n');
    expect(session.snapshot()).toMatchObject({ conflict: null, dirty: false });
    session.edited('Theirs, edited\n');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(disk.markdown).toBe('Theirs, edited\n');
  });

  it('keeps typing made while a save was out dirty and saves it 500 ms later', async () => {
    const { session } = await open();
    let release = () => undefined as void;
    disk.gate = new Promise<void>((resolve) => (release = resolve));
    session.edited('First\n');
    const first = session.save();
    await vi.advanceTimersByTimeAsync(0);
    session.edited('First and second\n');
    release();
    await first;
    expect(session.snapshot().dirty).toBe(true);
    expect(disk.markdown).toBe('First\n');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(disk.markdown).toBe('First and second\n');
    expect(disk.saves().map((args) => args.expectedVersion)).toEqual(['v1', 'v2']);
    expect(session.snapshot().dirty).toBe(false);
  });

  it('reports a failed save by name and keeps the text unsaved', async () => {
    const { session, failed } = await open();
    disk.failSaves = true;
    session.edited('Mine\n');
    expect(await session.save()).toBe(false);
    expect(failed).toEqual(['Plan.md']);
    expect(session.snapshot()).toMatchObject({ dirty: true, state: 'error' });
  });

  describe('refresh', () => {
    it.each([
      { name: 'same version', outside: false, typed: false, replaced: false, conflict: false },
      { name: 'newer, editor clean', outside: true, typed: false, replaced: true, conflict: false },
      { name: 'newer, editor dirty', outside: true, typed: true, replaced: false, conflict: true },
    ])('$name', async ({ outside, typed, replaced, conflict }) => {
      const { session, shown } = await open();
      if (outside) disk.write('Theirs\n');
      if (typed) session.edited('Mine\n');
      await session.refresh();
      expect(shown.length).toBe(replaced ? 2 : 1);
      expect(session.snapshot().conflict !== null).toBe(conflict);
      expect(session.snapshot().dirty).toBe(typed);
    });

    it('waits for a running save, so its own write is no conflict', async () => {
      const { session } = await open();
      let release = () => undefined as void;
      disk.gate = new Promise<void>((resolve) => (release = resolve));
      session.edited('Mine\n');
      const saving = session.save();
      await vi.advanceTimersByTimeAsync(0);
      const refreshed = session.refresh();
      release();
      await Promise.all([saving, refreshed]);
      expect(session.snapshot()).toMatchObject({ conflict: null, dirty: false });
    });

    it('keeps the text when the file can no longer be read', async () => {
      const { session, shown } = await open();
      disk.host.handle('read_external_document', () => {
        throw 'Could not read document: No such file or directory';
      });
      session.edited('Mine\n');
      await session.refresh();
      expect(shown).toHaveLength(1);
      expect(session.snapshot()).toMatchObject({ dirty: true, conflict: null });
    });
  });

  describe('closeRefusal', () => {
    it.each([
      { name: 'clean', exists: true, conflict: false, typed: false, refusal: null },
      {
        name: 'typing saved on the way',
        exists: true,
        conflict: false,
        typed: true,
        refusal: null,
      },
      {
        name: 'unresolved conflict',
        exists: true,
        conflict: true,
        typed: true,
        refusal: CLOSE_REFUSAL,
      },
      { name: 'conflict, file deleted', exists: false, conflict: true, typed: true, refusal: null },
      {
        name: 'conflict, existence unknown',
        exists: 'fails' as const,
        conflict: true,
        typed: true,
        refusal: CLOSE_REFUSAL,
      },
    ])('$name', async ({ exists, conflict, typed, refusal }) => {
      const { session } = await open();
      if (conflict) disk.write('Theirs\n');
      if (typed) session.edited('Mine\n');
      if (conflict) await session.save();
      disk.exists = exists;
      expect(await session.closeRefusal()).toBe(refusal);
      if (typed && !conflict) expect(disk.markdown).toBe('Mine\n');
    });
  });
});
