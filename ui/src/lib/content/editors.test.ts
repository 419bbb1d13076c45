import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { switchDatabaseWorkspace } from '@/lib/db';
import { dropDatabaseObject } from '@/lib/db/database';
import type { WorkspaceDatabase } from '@/lib/db';

import { EditorStateCache, MAX_CACHED_NOTES } from './editorState';
import { NoteEditors } from './noteEditors';
import type { NoteEditor } from './noteEditors';

/** An editor holding a text; content updates are recorded, and may re-enter the registry. */
function editor(text: string, onUpdate?: () => void) {
  const made = {
    text,
    updates: [] as string[],
    getMarkdown: () => made.text,
    setContentUpdate: (markdown: string) => {
      made.updates.push(markdown);
      made.text = markdown;
      onUpdate?.();
    },
  };
  return made satisfies NoteEditor;
}

describe('the editors of one note', () => {
  it('hands the latest text to another editor taking the focus, once', () => {
    const editors = new NoteEditors();
    const left = editor('old');
    let right = editor('old');
    editors.register('a.md', 1, left);
    // A tab registered again replaces its editor.
    editors.register('a.md', 2, editor('stale'));
    right = editor('old', () => editors.focused('a.md', 2));
    editors.register('a.md', 2, right);
    expect(editors.editorsOf('a.md')).toEqual(['1', '2']);

    left.text = 'new';
    editors.changed('a.md', 1);
    editors.focused('a.md', 2);
    expect(right.updates).toEqual(['new']);

    // The update is not a change of the user's: the left editor stays the latest.
    editors.changed('a.md', 2, true);
    expect(editors.latest('a.md')).toBe('1');
    editors.focused('a.md', 2);
    expect(right.updates).toEqual(['new']);
  });

  it('passes the latest role on when its editor goes away, and forgets an empty note', () => {
    const editors = new NoteEditors();
    const first = editors.register('a.md', 1, editor('x'));
    const second = editors.register('a.md', 2, editor('x'));
    editors.register('a.md', 3, editor('x'));
    editors.changed('a.md', 2);

    second();
    expect(editors.latest('a.md')).toBe('1');
    first();
    expect(editors.latest('a.md')).toBe('3');
    editors.focused('a.md', 3);
    editors.register('a.md', 3, editor('y'))();
    expect(editors.editorsOf('a.md')).toEqual([]);
    expect(editors.latest('a.md')).toBeNull();
  });
});

describe('the editor state cache', () => {
  let ws: string;
  let db: WorkspaceDatabase;

  beforeEach(() => {
    ws = crypto.randomUUID();
    db = switchDatabaseWorkspace(ws)!;
  });

  afterEach(async () => {
    dropDatabaseObject(ws);
    await Dexie.delete(ws);
  });

  it('writes the collapsed lists once the changes rest and reads them back once', async () => {
    const cache = new EditorStateCache(20);
    cache.switchWorkspace(ws);
    cache.update('a.md', { cursorPosition: 4, collapsedHeadings: ['h1'] });
    cache.update('a.md', { collapsedListItems: ['l1'] });

    await vi.waitFor(async () =>
      expect(await db.editorState.get('a.md')).toEqual({
        id: 'a.md',
        collapsedHeadings: ['h1'],
        collapsedCodeblocks: [],
        collapsedListItems: ['l1'],
      }),
    );

    const fresh = new EditorStateCache(20);
    fresh.switchWorkspace(ws);
    expect(await fresh.load('a.md')).toMatchObject({
      collapsedHeadings: ['h1'],
      cursorPosition: null,
    });
    await db.editorState.put({
      id: 'a.md',
      collapsedHeadings: ['other'],
      collapsedCodeblocks: [],
      collapsedListItems: [],
    });
    expect((await fresh.load('a.md')).collapsedHeadings).toEqual(['h1']);
  });

  it("reads a note's state before the workspace is named, from the window's workspace", async () => {
    await db.editorState.put({
      id: 'a.md',
      collapsedHeadings: [],
      collapsedCodeblocks: [],
      collapsedListItems: ['task-a-1'],
    });
    const cache = new EditorStateCache(20);
    expect((await cache.load('a.md')).collapsedListItems).toEqual(['task-a-1']);
    cache.switchWorkspace(ws);
    expect(cache.get('a.md')?.collapsedListItems).toEqual(['task-a-1']);
  });

  it('keeps the most recently used notes and drops pending writes on a workspace switch', async () => {
    const cache = new EditorStateCache(20);
    cache.switchWorkspace(ws);
    for (let n = 0; n <= MAX_CACHED_NOTES; n += 1) cache.update(`n${n}.md`, { cursorPosition: n });
    cache.get('n1.md');
    cache.update('n51.md', { cursorPosition: 51 });

    expect(cache.get('n0.md')).toBeUndefined();
    expect(cache.get('n2.md')).toBeUndefined();
    expect(cache.get('n1.md')?.cursorPosition).toBe(1);

    cache.switchWorkspace(null);
    expect(cache.cachedIds()).toEqual([]);
    // A write that would have come is not made: a later one proves the timers ran.
    const later = new EditorStateCache(20);
    later.switchWorkspace(ws);
    later.update('proof.md', { collapsedHeadings: ['p'] });
    await vi.waitFor(async () => expect(await db.editorState.get('proof.md')).toBeDefined());
    expect(await db.editorState.get('n1.md')).toBeUndefined();
  });
});
