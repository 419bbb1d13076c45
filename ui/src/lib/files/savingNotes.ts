// The notes this window is writing now: the watcher's echo of such a write
// is the window's own, not a change from outside.

const writing = new Map<string, number>();
/** What runs once a note's writes are done, one piece of work a note. */
const afterWrites = new Map<string, () => void>();
const key = (ws: string, id: string) => `${ws}\u0000${id}`;

/** Marks the note as being written; the answer releases the mark (once). */
export function markWriting(ws: string, id: string): () => void {
  const k = key(ws, id);
  writing.set(k, (writing.get(k) ?? 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const left = (writing.get(k) ?? 1) - 1;
    if (left > 0) {
      writing.set(k, left);
      return;
    }
    writing.delete(k);
    const after = afterWrites.get(k);
    afterWrites.delete(k);
    after?.();
  };
}

/**
 * Runs `work` once the note's writes are done (at once when none runs); a
 * later call for the same note replaces work still waiting.
 */
export function whenWritten(ws: string, id: string, work: () => void): void {
  const k = key(ws, id);
  if (writing.has(k)) afterWrites.set(k, work);
  else work();
}

export const isBeingWritten = (ws: string, id: string): boolean => writing.has(key(ws, id));
