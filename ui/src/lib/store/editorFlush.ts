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

/**
 * Runs the registered saves of the given editors (every registered editor
 * without ids) and fails with the first failure once all have run: work that
 * rewrites a note must not go on over an edit it could not save.
 */
export async function flushEditorSavesOrFail(ids?: readonly string[]): Promise<void> {
  const chosen = ids ?? [...flushes.keys()];
  const outcomes = await Promise.allSettled(
    chosen.flatMap((id) => {
      const flush = flushes.get(id);
      return flush ? [Promise.resolve().then(flush)] : [];
    }),
  );
  const failed = outcomes.find((outcome) => outcome.status === 'rejected');
  if (failed) throw failed.reason;
}
