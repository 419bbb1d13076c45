// What an editor of a note leaves behind for its next opening: the cursor,
// and the collapsed headings, code blocks and list items. The collapsed lists
// are kept in the workspace's `editorState` table as well.
import { currentDatabaseWorkspace, databaseOf } from '@/lib/db';

export interface EditorState {
  cursorPosition: number | null;
  collapsedHeadings: string[];
  collapsedCodeblocks: string[];
  collapsedListItems: string[];
}

export const MAX_CACHED_NOTES = 50;
export const EDITOR_STATE_WRITE_MS = 500;

const EMPTY: EditorState = {
  cursorPosition: null,
  collapsedHeadings: [],
  collapsedCodeblocks: [],
  collapsedListItems: [],
};

const strings = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((each): each is string => typeof each === 'string') : [];

export class EditorStateCache {
  /** By note id, least recently used first. */
  private readonly states = new Map<string, EditorState>();
  private readonly loaded = new Set<string>();
  private readonly pending = new Map<string, ReturnType<typeof setTimeout>>();
  private ws: string | null = null;

  constructor(private readonly writeMs = EDITOR_STATE_WRITE_MS) {}

  /** Empties the cache for another workspace; writes not yet made are dropped. */
  switchWorkspace(ws: string | null): void {
    if (ws === this.ws) return;
    for (const timer of this.pending.values()) clearTimeout(timer);
    this.pending.clear();
    this.states.clear();
    this.loaded.clear();
    this.ws = ws;
  }

  get(noteId: string): EditorState | undefined {
    const state = this.states.get(noteId);
    if (state) this.touch(noteId, state);
    return state;
  }

  /** The note's state, with the stored collapsed lists read in once per note. */
  async load(noteId: string): Promise<EditorState> {
    // The editors of restored tabs open their notes before the workspace's
    // synchronisation starts: the window's database names the workspace.
    this.ws ??= currentDatabaseWorkspace();
    const ws = this.ws;
    if (ws && !this.loaded.has(noteId)) {
      this.loaded.add(noteId);
      const row = await databaseOf(ws).editorState.get(noteId);
      if (row && this.ws === ws) {
        const known = this.states.get(noteId) ?? EMPTY;
        this.touch(noteId, {
          ...known,
          collapsedHeadings: strings(row.collapsedHeadings),
          collapsedCodeblocks: strings(row.collapsedCodeblocks),
          collapsedListItems: strings(row.collapsedListItems),
        });
      }
    }
    return this.get(noteId) ?? EMPTY;
  }

  /** Changes the note's state; its collapsed lists are written once the changes rest. */
  update(noteId: string, changes: Partial<EditorState>): void {
    const next = { ...(this.states.get(noteId) ?? EMPTY), ...changes };
    this.touch(noteId, next);
    const ws = this.ws;
    if (!ws) return;
    clearTimeout(this.pending.get(noteId));
    this.pending.set(
      noteId,
      setTimeout(() => {
        this.pending.delete(noteId);
        // The last change is written even when the note has left the cache since.
        const state = this.states.get(noteId) ?? next;
        if (this.ws !== ws) return;
        databaseOf(ws)
          .editorState.put({
            id: noteId,
            collapsedHeadings: state.collapsedHeadings,
            collapsedCodeblocks: state.collapsedCodeblocks,
            collapsedListItems: state.collapsedListItems,
          })
          .catch(() => undefined);
      }, this.writeMs),
    );
  }

  /** Forgets notes that are gone (their stored rows go with the note's other rows' owner). */
  drop(noteIds: readonly string[]): void {
    for (const id of noteIds) {
      clearTimeout(this.pending.get(id));
      this.pending.delete(id);
      this.states.delete(id);
      this.loaded.delete(id);
    }
  }

  cachedIds(): string[] {
    return [...this.states.keys()];
  }

  private touch(noteId: string, state: EditorState): void {
    this.states.delete(noteId);
    this.states.set(noteId, state);
    while (this.states.size > MAX_CACHED_NOTES) {
      const oldest = this.states.keys().next().value as string;
      this.states.delete(oldest);
      this.loaded.delete(oldest);
    }
  }
}

/** The window's cache. */
export const editorStates = new EditorStateCache();
