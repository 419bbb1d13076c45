// The raw frontmatter the editor writes back in front of the body: read from
// the file with the note, replaced by what each save wrote, and read again
// after the note changed outside the editor.
import { readNoteFromDisk } from '@/lib/content';
import { EXTERNAL_FILE_UPDATE } from '@/lib/files/events';
import type { ExternalFileUpdate } from '@/lib/files/events';

const known = new Map<string, Promise<string>>();
const keyOf = (ws: string, noteId: string) => `${ws}\u0000${noteId}`;
const listeners = new Set<(noteId: string) => void>();
const told = (noteId: string) => {
  for (const listener of [...listeners]) listener(noteId);
};

/** Called with the note's id whenever its known frontmatter was replaced or dropped. */
export function subscribeNoteFrontmatter(listener: (noteId: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The note's raw frontmatter ("" for none); a note that cannot be read fails. */
export function noteFrontmatter(ws: string, noteId: string): Promise<string> {
  const key = keyOf(ws, noteId);
  let entry = known.get(key);
  if (!entry) {
    entry = readNoteFromDisk(ws, noteId).then((note) => {
      if (!note) throw new Error('the note’s frontmatter could not be read');
      return note.frontmatter;
    });
    known.set(key, entry);
    // A failed read is tried again by the next save.
    entry.catch(() => {
      if (known.get(key) === entry) known.delete(key);
    });
  }
  return entry;
}

export function rememberFrontmatter(ws: string, noteId: string, frontmatter: string): void {
  known.set(keyOf(ws, noteId), Promise.resolve(frontmatter));
  told(noteId);
}

export function forgetFrontmatter(noteId: string): void {
  for (const key of known.keys()) {
    if (key.endsWith(`\u0000${noteId}`)) known.delete(key);
  }
  told(noteId);
}

if (typeof window !== 'undefined') {
  window.addEventListener(EXTERNAL_FILE_UPDATE, (event) => {
    const fileId = (event as CustomEvent<ExternalFileUpdate>).detail?.fileId;
    if (typeof fileId === 'string') forgetFrontmatter(fileId);
  });
}
