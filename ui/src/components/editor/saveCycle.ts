// The save cycle of one editor: changes are written 500 ms after the last
// one, loads never count as changes, and text arriving from elsewhere
// replaces the editor's only while the editor holds nothing unsaved.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';

import {
  CONTENT_UPDATE_META,
  documentToMarkdown,
  extractTableWidths,
  getEditorMarkdown,
  loadMarkdown,
} from '@/lib/editor';

export const SAVE_DEBOUNCE_MS = 500;
export const READ_ONLY_FLUSH_ERROR =
  'This note is temporarily read-only. Try moving it again when editing is available.';

/** The text without its table-width comments: widths alone never make two texts differ. */
export const withoutWidths = (markdown: string) => extractTableWidths(markdown).markdown;

export interface SaveCycleOptions {
  editor: Editor;
  /** Writes the body; a rejection is the save's failure. */
  save: (markdown: string) => Promise<unknown>;
  isReadOnly: () => boolean;
  debounceMs?: number;
}

export type OutsideUpdateOutcome = 'ignored' | 'recorded' | 'replaced' | 'kept-unsaved';

export class SaveCycle {
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The saved content: a text, or a document whose text is worked out when first asked for. */
  private saved: { text: string } | { doc: PMNode; finalNewline: boolean } = { text: '' };
  private suppress = false;
  private readonly inFlight = new Set<Promise<unknown>>();
  private echo: string | null = null;
  private lastOutside: string | null = null;
  private readonly debounceMs: number;

  constructor(private readonly options: SaveCycleOptions) {
    this.debounceMs = options.debounceMs ?? SAVE_DEBOUNCE_MS;
    this.recordSavedDocument();
  }

  private get editor(): Editor {
    return this.options.editor;
  }

  /** The editor's text as saves write it. */
  currentMarkdown(): string {
    return getEditorMarkdown(this.editor);
  }

  savedContent(): string {
    if ('doc' in this.saved) {
      const { doc, finalNewline } = this.saved;
      this.saved = {
        text:
          doc === this.editor.state.doc
            ? this.currentMarkdown()
            : documentToMarkdown(this.editor, doc, finalNewline),
      };
    }
    return this.saved.text;
  }

  /** Records what the editor shows now as saved, read lazily (loads are large). */
  private recordSavedDocument(): void {
    const storage = (this.editor.storage as { markdown?: { finalNewline?: boolean } }).markdown;
    this.saved = { doc: this.editor.state.doc, finalNewline: storage?.finalNewline ?? true };
  }

  private record(text: string): void {
    this.saved = { text };
  }

  /** Whether the editor holds text that is not saved. */
  isDirty(): boolean {
    if ('doc' in this.saved && this.saved.doc === this.editor.state.doc) return false;
    return withoutWidths(this.currentMarkdown()) !== withoutWidths(this.savedContent());
  }

  /** Whether a change waits for its save. */
  hasPendingSave(): boolean {
    return this.timer !== null;
  }

  /** Every transaction of the editor goes through here. */
  onTransaction(transaction: Transaction): void {
    if (!transaction.docChanged) return;
    if (transaction.getMeta(CONTENT_UPDATE_META) || this.suppress) {
      this.suppress = false;
      this.clearTimer();
      this.recordSavedDocument();
      return;
    }
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.options.isReadOnly()) return;
      // The save handler reports its own failure; the text stays unsaved.
      this.hand(this.currentMarkdown()).catch(() => undefined);
    }, this.debounceMs);
  }

  /** The next change is a load, not the user's. */
  suppressNextSave(): void {
    this.suppress = true;
  }

  /** Writes `markdown` (the editor's text by default) at once. */
  saveImmediately(markdown = this.currentMarkdown()): Promise<unknown> {
    this.clearTimer();
    return this.hand(markdown);
  }

  /** Drops the waiting save and takes `markdown` (the editor's text by default) as saved. */
  cancelPendingSave(markdown = this.currentMarkdown()): void {
    this.clearTimer();
    this.record(markdown);
  }

  /**
   * Waits for every save in flight and writes what is still pending, until
   * nothing is; a read-only editor with a pending change fails instead.
   */
  async flush(): Promise<void> {
    for (;;) {
      const waiting = [...this.inFlight];
      await Promise.allSettled(waiting);
      const pending = this.timer !== null || this.isDirty();
      if (pending) {
        if (this.options.isReadOnly()) throw new Error(READ_ONLY_FLUSH_ERROR);
        await this.saveImmediately();
        continue;
      }
      if (this.inFlight.size === 0) return;
    }
  }

  /** A save of the note by anyone: its echo is expected back as an outside update. */
  onInternalSave(sourceMarkdown: string | undefined, markdown: string | undefined): void {
    if (sourceMarkdown === undefined || markdown === undefined) return;
    if (sourceMarkdown === this.savedContent() || sourceMarkdown === this.currentMarkdown()) {
      this.echo = markdown;
    }
  }

  /** Text of the note from elsewhere: taken only by an editor that holds nothing unsaved. */
  onOutsideUpdate(markdown: string): OutsideUpdateOutcome {
    const saved = this.savedContent();
    if (markdown === saved || markdown === this.echo || markdown === this.lastOutside) {
      return 'ignored';
    }
    const incoming = withoutWidths(markdown);
    const current = this.currentMarkdown();
    if (withoutWidths(current) === incoming) {
      // The file already holds what the editor shows: nothing is left to write.
      this.clearTimer();
      this.record(markdown);
      return 'recorded';
    }
    if (withoutWidths(current) !== withoutWidths(saved)) return 'kept-unsaved';
    this.replace(markdown);
    this.lastOutside = markdown;
    return 'replaced';
  }

  /** Shows `markdown` as a load: no undo step, no save; the saved content is what it shows. */
  replace(markdown: string): void {
    this.suppress = true;
    this.clearTimer();
    replaceContent(this.editor, markdown);
    this.suppress = false;
    this.recordSavedDocument();
  }

  /** Stops the timer for good (the editor goes away). */
  dispose(): void {
    this.clearTimer();
  }

  private hand(markdown: string): Promise<unknown> {
    const before = this.saved;
    this.record(markdown);
    const saving = this.options
      .save(markdown)
      .catch((error: unknown) => {
        // A failed write leaves the text unsaved: a later flush or close writes it again.
        if ('text' in this.saved && this.saved.text === markdown) this.saved = before;
        throw error;
      })
      .finally(() => this.inFlight.delete(saving));
    this.inFlight.add(saving);
    return saving;
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

/**
 * Replaces the whole document with `markdown` as a load, keeping the
 * selection where it maps, clamped into the new document otherwise.
 */
export function replaceContent(editor: Editor, markdown: string): void {
  const { from, to } = editor.state.selection;
  loadMarkdown(editor, markdown);
  const size = editor.state.doc.content.size;
  const clamp = (position: number) => Math.max(Math.min(position, size), 0);
  try {
    editor.commands.setTextSelection({ from: clamp(from), to: clamp(to) });
  } catch {
    // A position the new document cannot hold: the start will do.
  }
}
