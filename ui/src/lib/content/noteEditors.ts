// The editors of one note open side by side in a window's panes: the one
// changed last is the note's latest, and another one taking the focus takes
// the latest one's text first.

export interface NoteEditor {
  getMarkdown(): string;
  /** Replaces the content as a programmatic content update (not a change of the user's). */
  setContentUpdate(markdown: string): void;
}

interface NoteEntry {
  editors: Map<string, NoteEditor>;
  latest: string | null;
}

export class NoteEditors {
  private readonly notes = new Map<string, NoteEntry>();
  private applying = false;

  /** Registers `editor` for its tab; a tab registered again replaces its editor. Answers the unregistration. */
  register(noteId: string, tabId: string | number, editor: NoteEditor): () => void {
    const tab = String(tabId);
    let entry = this.notes.get(noteId);
    if (!entry) {
      entry = { editors: new Map(), latest: null };
      this.notes.set(noteId, entry);
    }
    entry.editors.set(tab, editor);
    return () => this.unregister(noteId, tab, editor);
  }

  /** A change of the tab's editor; content updates do not make it the latest. */
  changed(noteId: string, tabId: string | number, contentUpdate = false): void {
    const entry = this.notes.get(noteId);
    const tab = String(tabId);
    if (contentUpdate || !entry?.editors.has(tab)) return;
    entry.latest = tab;
  }

  /** The tab's editor took the focus: it catches up with the latest editor's text. */
  focused(noteId: string, tabId: string | number): void {
    if (this.applying) return;
    const entry = this.notes.get(noteId);
    const tab = String(tabId);
    if (!entry || entry.editors.size < 2 || entry.latest === null || entry.latest === tab) return;
    const editor = entry.editors.get(tab);
    const latest = entry.editors.get(entry.latest);
    if (!editor || !latest) return;
    const markdown = latest.getMarkdown();
    if (editor.getMarkdown() === markdown) return;
    // Setting the content may focus or change the editor again: that must not loop.
    this.applying = true;
    try {
      editor.setContentUpdate(markdown);
    } finally {
      this.applying = false;
    }
  }

  latest(noteId: string): string | null {
    return this.notes.get(noteId)?.latest ?? null;
  }

  editorsOf(noteId: string): string[] {
    return [...(this.notes.get(noteId)?.editors.keys() ?? [])];
  }

  clear(): void {
    this.notes.clear();
  }

  private unregister(noteId: string, tab: string, editor: NoteEditor): void {
    const entry = this.notes.get(noteId);
    if (entry?.editors.get(tab) !== editor) return;
    entry.editors.delete(tab);
    if (entry.editors.size === 0) {
      this.notes.delete(noteId);
      return;
    }
    if (entry.latest === tab) entry.latest = entry.editors.keys().next().value ?? null;
  }
}

/** The window's registry. */
export const noteEditors = new NoteEditors();
