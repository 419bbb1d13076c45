// Live editor instances by id, beside the store (they are not serialisable).

interface Destroyable {
  destroy(): void;
}

const editors = new Map<string, Destroyable>();

export function registerEditor(id: string, instance: Destroyable): void {
  editors.set(id, instance);
}

/** Forgets `id` only while it still names `instance`: a newer editor keeps its entry. */
export function unregisterEditor(id: string, instance: Destroyable): void {
  if (editors.get(id) === instance) editors.delete(id);
}

export function getEditor(id: string): Destroyable | undefined {
  return editors.get(id);
}

export function destroyAllEditors(): void {
  for (const instance of editors.values()) {
    try {
      instance.destroy();
    } catch {
      // An editor that fails to tear down must not keep the others alive.
    }
  }
  editors.clear();
}
