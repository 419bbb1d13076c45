// The notes this window is writing now: the watcher's echo of such a write
// is the window's own, not a change from outside.

const writing = new Map<string, number>();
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
    if (left > 0) writing.set(k, left);
    else writing.delete(k);
  };
}

export const isBeingWritten = (ws: string, id: string): boolean => writing.has(key(ws, id));
