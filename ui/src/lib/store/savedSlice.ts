import { isRecord } from '../read';

// A slice of the store that is saved in the shared store file and kept equal
// across windows. The store, its persistence and the cross-window sync loop
// over one list of these (app/store/savedSlices.ts); a new saved slice is one
// more entry there.
//
// A saved slice is written and broadcast as keyed entries, never whole: each
// key of the slice is one entry, and `splitAt` names deeper nodes whose keys
// are entries of their own (a workspace's settings groups, say). Windows then
// merge what they receive and write only what they hold changes of, so two
// windows changing different entries never undo each other.

export interface SavedSlice<S = unknown> {
  /** The slice's key in the store and in the file. */
  key: string;
  /** Reads the stored form forgivingly: what still has the right shape is kept. */
  schema(stored: unknown): S;
  /** A map by workspace UUID (one entry per workspace). */
  perWorkspace: boolean;
  /** The stored form of the slice's state; the state itself by default. */
  persist?(state: S): unknown;
  /** Nodes below the slice's root (paths relative to it) whose keys are entries too. */
  splitAt?(path: readonly string[]): boolean;
  /**
   * The slice's new state from `read` (what `schema` made of the merged stored
   * form) and the current state; `read` by default. Lets a slice keep values
   * that are its window's own.
   */
  merge?(current: S, read: S): S;
}

/** One changed entry: its path from the store's root, and its value or its removal. */
export type EntryChange = { path: string[]; value: unknown } | { path: string[]; removed: true };

export const pathKey = (path: readonly string[]): string => JSON.stringify(path);

export function persistedOf<S>(slice: SavedSlice<S>, state: S): unknown {
  return slice.persist ? slice.persist(state) : state;
}

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/** The entries that differ between two stored forms of `slice`. */
export function diffSaved(slice: SavedSlice, before: unknown, after: unknown): EntryChange[] {
  const changes: EntryChange[] = [];
  const walk = (path: string[], a: unknown, b: unknown) => {
    if (a === b) return;
    const split = path.length === 1 || slice.splitAt?.(path.slice(1)) === true;
    if (!split || !isRecord(a) || !isRecord(b)) {
      if (b === undefined) changes.push({ path, removed: true });
      else if (!sameValue(a, b)) changes.push({ path, value: b });
      return;
    }
    for (const [key, value] of Object.entries(b)) walk([...path, key], a[key], value);
    for (const key of Object.keys(a)) {
      if (!(key in b)) changes.push({ path: [...path, key], removed: true });
    }
  };
  walk([slice.key], before, after);
  return changes;
}

export function valueAt(root: unknown, path: readonly string[]): unknown {
  let node = root;
  for (const key of path) {
    if (!isRecord(node)) return undefined;
    node = node[key];
  }
  return node;
}

/**
 * `base` with the entry at `path` taken from `source`: set, or removed when
 * `source` has none. Where `base` lacks a parent of the entry, the whole
 * parent is taken from `source` instead (never a half-made record). Answers a
 * new object; `base` is not changed.
 */
export function withEntryFrom(
  base: Record<string, unknown>,
  source: unknown,
  path: readonly string[],
): Record<string, unknown> {
  const copy = (node: Record<string, unknown>, depth: number): Record<string, unknown> => {
    const key = path[depth]!;
    const out = { ...node };
    const last = depth === path.length - 1;
    const child = out[key];
    if (last || !isRecord(child)) {
      const value = valueAt(source, path.slice(0, depth + 1));
      if (value === undefined) delete out[key];
      else out[key] = structuredClone(value);
      return out;
    }
    out[key] = copy(child, depth + 1);
    return out;
  };
  return path.length === 0 ? base : copy(base, 0);
}

/** `root` with one change applied (the stored form of a slice, say). */
export function withChange(
  root: Record<string, unknown>,
  change: EntryChange,
): Record<string, unknown> {
  const source = 'removed' in change ? {} : setAt({}, change.path, change.value);
  return withEntryFrom(root, source, change.path);
}

function setAt(root: Record<string, unknown>, path: readonly string[], value: unknown) {
  let node = root;
  path.forEach((key, index) => {
    if (index === path.length - 1) node[key] = value;
    else node = (node[key] = {}) as Record<string, unknown>;
  });
  return root;
}

/** A received change, checked: a path of non-empty texts, and a value or a removal. */
export function readEntryChange(value: unknown): EntryChange | null {
  if (!isRecord(value) || !Array.isArray(value.path) || value.path.length === 0) return null;
  if (!value.path.every((key) => typeof key === 'string' && key !== '')) return null;
  const path = value.path as string[];
  if (value.removed === true) return { path, removed: true };
  if (!('value' in value) || value.value === undefined) return null;
  return { path, value: value.value };
}
