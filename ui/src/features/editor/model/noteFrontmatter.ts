// The raw frontmatter the note view writes back in front of the body: read
// from the file with the note, replaced by what each save wrote, and read
// again after the note changed outside the editor.
import { readNoteFromDisk } from '@/lib/content';
import { EXTERNAL_FILE_UPDATE } from '@/lib/files/events';
import type { ExternalFileUpdate } from '@/lib/files/events';

const known = new Map<string, Promise<string>>();
const keyOf = (ws: string, noteId: string) => `${ws}\u0000${noteId}`;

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

/** Changes the note's frontmatter: saves from now on wait for and write the changed text. */
export function changeFrontmatter(
  ws: string,
  noteId: string,
  change: (frontmatter: string) => string,
): Promise<string> {
  const key = keyOf(ws, noteId);
  const changed = noteFrontmatter(ws, noteId).then(change);
  known.set(key, changed);
  changed.catch(() => {
    if (known.get(key) === changed) known.delete(key);
  });
  return changed;
}

export function rememberFrontmatter(ws: string, noteId: string, frontmatter: string): void {
  known.set(keyOf(ws, noteId), Promise.resolve(frontmatter));
}

export function forgetFrontmatter(noteId: string): void {
  for (const key of known.keys()) {
    if (key.endsWith(`\u0000${noteId}`)) known.delete(key);
  }
}

if (typeof window !== 'undefined') {
  window.addEventListener(EXTERNAL_FILE_UPDATE, (event) => {
    const fileId = (event as CustomEvent<ExternalFileUpdate>).detail?.fileId;
    if (typeof fileId === 'string') forgetFrontmatter(fileId);
  });
}
