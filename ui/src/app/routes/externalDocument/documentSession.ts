// The editing session of one file outside every workspace: what was last
// written and its version, saves that follow the typing, changes made by
// other programs, and the conflict between the two. Saves and re-reads run
// one at a time, so a save's own write is never taken for another program's.
import { invoke } from '@/host';
import type { ExternalDocument } from '@/host';

import { toEditorText, toFileText } from './frontmatter';
import type { EditorText } from './frontmatter';

export const AUTOSAVE_MS = 500;
export const POLL_MS = 15_000;
export const CLOSE_REFUSAL = 'Resolve the external edit conflict before closing';

export type SaveState = 'idle' | 'saving' | 'saved' | 'error';

export interface SessionSnapshot {
  document: ExternalDocument | null;
  state: SaveState;
  dirty: boolean;
  /** The file as another program left it, while the user has not chosen. */
  conflict: ExternalDocument | null;
}

export interface SessionEvents {
  /** The editor must show this text (a load or the file's newer text). */
  replace: (shown: EditorText) => void;
  /** Anything in the snapshot changed. */
  changed: (snapshot: SessionSnapshot) => void;
  saveFailed: (name: string) => void;
}

export class DocumentSession {
  private document: ExternalDocument | null = null;
  private form: Pick<EditorText, 'frontmatter' | 'bom'> = { frontmatter: false, bom: false };
  private savedText = '';
  private version = '';
  /** The editor's text in the file's form. */
  private current = '';
  private dirty = false;
  private state: SaveState = 'idle';
  private conflict: ExternalDocument | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private disposed = false;

  constructor(
    readonly sessionId: string,
    private readonly events: SessionEvents,
    private readonly autosaveMs = AUTOSAVE_MS,
  ) {}

  snapshot(): SessionSnapshot {
    return {
      document: this.document,
      state: this.state,
      dirty: this.dirty,
      conflict: this.conflict,
    };
  }

  private notify(): void {
    if (!this.disposed) this.events.changed(this.snapshot());
  }

  /** Reads the document; the rejection is the read's failure. */
  async load(): Promise<ExternalDocument> {
    const document = await invoke('read_external_document', { sessionId: this.sessionId });
    if (!this.disposed) this.take(document);
    return document;
  }

  /** Shows `document` as the saved text. */
  private take(document: ExternalDocument): void {
    const shown = toEditorText(document.markdown);
    this.document = document;
    this.form = shown;
    this.savedText = document.markdown;
    this.current = document.markdown;
    this.version = document.version;
    this.dirty = false;
    this.conflict = null;
    this.clearTimer();
    this.events.replace(shown);
    this.notify();
  }

  /** The editor's text as the file will hold it. */
  fileText(): string {
    return this.current;
  }

  /** The user changed the editor's text. */
  edited(editorText: string): void {
    if (!this.document) return;
    this.current = toFileText(editorText, this.form);
    const dirty = this.current !== this.savedText;
    if (dirty) this.schedule();
    else this.clearTimer();
    if (dirty !== this.dirty) {
      this.dirty = dirty;
      this.notify();
    }
  }

  private schedule(): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.save().catch(() => undefined);
    }, this.autosaveMs);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private serial<T>(step: () => Promise<T>): Promise<T> {
    const run = this.queue.then(step);
    this.queue = run.catch(() => undefined);
    return run;
  }

  /** Writes the editor's text after any running save; answers whether it is on disk. */
  save(force = false): Promise<boolean> {
    this.clearTimer();
    return this.serial(() => this.saveNow(force));
  }

  private async saveNow(force: boolean): Promise<boolean> {
    const document = this.document;
    if (!document || this.disposed) return false;
    if (this.conflict && !force) return false;
    const markdown = this.current;
    if (!this.dirty && markdown === this.savedText) return true;
    this.state = 'saving';
    this.notify();
    try {
      const answer = await invoke('save_external_document', {
        sessionId: this.sessionId,
        markdown,
        expectedVersion: this.version,
        force,
      });
      if (answer.status === 'conflict') {
        this.conflict = answer.document;
        this.state = 'error';
        this.notify();
        return false;
      }
      this.document = { ...answer.document, markdown };
      this.version = answer.document.version;
      this.savedText = markdown;
      this.conflict = null;
      this.state = 'saved';
      // Typing that came in while the save was out is saved next.
      this.dirty = this.current !== markdown;
      if (this.dirty) this.schedule();
      this.notify();
      return true;
    } catch {
      this.state = 'error';
      this.notify();
      this.events.saveFailed(document.name);
      return false;
    }
  }

  /** Another program may have changed the file: re-read it; unsaved typing is never replaced. */
  refresh(): Promise<void> {
    return this.serial(async () => {
      if (!this.document || this.disposed) return;
      let document: ExternalDocument;
      try {
        document = await invoke('read_external_document', { sessionId: this.sessionId });
      } catch {
        // Gone or unreadable: the editor keeps its text, and closing decides.
        return;
      }
      if (this.disposed || document.version === this.version) return;
      if (this.dirty || this.timer !== null) {
        if (this.conflict?.version === document.version) return;
        this.conflict = document;
        this.state = 'error';
        this.notify();
        return;
      }
      this.take(document);
    });
  }

  /** "Reload from disk": the other program's version wins. */
  reloadFromDisk(): void {
    if (this.conflict) this.take(this.conflict);
  }

  /** "Keep my edits": the editor's text is written over the other version. */
  keepMyEdits(): Promise<boolean> {
    if (!this.conflict) return Promise.resolve(true);
    return this.save(true);
  }

  /** Null when the window may close, else why not; what can be saved is saved first. */
  async closeRefusal(): Promise<string | null> {
    const exists = await invoke('external_document_exists', { sessionId: this.sessionId }).catch(
      () => true,
    );
    if (!exists) return null;
    const saved = await this.save();
    return !saved && this.dirty ? CLOSE_REFUSAL : null;
  }

  dispose(): void {
    this.clearTimer();
    this.disposed = true;
  }
}
