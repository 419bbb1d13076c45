// Pending editor saves by editor id, beside the editor registry: work that
// moves tabs between panes saves what the editors still hold first.

type Flush = () => Promise<void> | void;

const flushes = new Map<string, Flush>();

/** Registers `flush` for the editor `id`; answers the function that removes it. */
export function registerEditorFlush(id: string, flush: Flush): () => void {
  flushes.set(id, flush);
  return () => {
    if (flushes.get(id) === flush) flushes.delete(id);
  };
}

/** Runs the registered saves of the given editors; one failing save does not stop the others. */
export async function flushEditorSaves(ids: readonly string[]): Promise<void> {
  await Promise.allSettled(
    ids.flatMap((id) => {
      const flush = flushes.get(id);
      return flush ? [Promise.resolve().then(flush)] : [];
    }),
  );
}
