// Where selected rows may move, which moves a move or a drop makes, and
// which it skips.
import { SEPARATOR } from './build';

export const parentOf = (id: string): string => {
  const at = id.lastIndexOf(SEPARATOR);
  return at < 0 ? '' : id.slice(0, at);
};

const isSameOrInside = (id: string, folder: string): boolean =>
  id === folder || id.startsWith(folder + SEPARATOR);

/** A folder is any id not ending in `.md` (the drop and move rules go by the name). */
export const isNoteId = (id: string): boolean => id.endsWith('.md');

export interface Entry {
  id: string;
  isFolder: boolean;
}

/** The selected entries that have no selected ancestor. */
export function selectionRoots<T extends Entry>(selected: readonly T[]): T[] {
  const folders = selected.filter((entry) => entry.isFolder).map((entry) => entry.id);
  return selected.filter(
    (entry) => !folders.some((folder) => folder !== entry.id && isSameOrInside(entry.id, folder)),
  );
}

/**
 * The folders the roots may move to, "" standing for the workspace root:
 * the root when some root is not at the top, then every folder by id except
 * the moved folders and what lies inside them, and except the folder that
 * already holds every root.
 */
export function moveTargets(roots: readonly Entry[], folders: readonly string[]): string[] {
  if (roots.length === 0) return [];
  const parents = new Set(roots.map((root) => parentOf(root.id)));
  const commonParent = parents.size === 1 ? [...parents][0] : undefined;
  const moved = roots.filter((root) => root.isFolder).map((root) => root.id);
  const targets = [...folders]
    .sort()
    .filter(
      (folder) =>
        folder !== commonParent && !moved.some((source) => isSameOrInside(folder, source)),
    );
  return roots.some((root) => parentOf(root.id) !== '') ? ['', ...targets] : targets;
}

/** The moves into `target`: a root already there is skipped, and so is a folder holding the target. */
export function plannedMoves(roots: readonly Entry[], target: string): Entry[] {
  return roots.filter(
    (root) =>
      parentOf(root.id) !== target && !(root.isFolder && target && isSameOrInside(target, root.id)),
  );
}

export interface DropPlan {
  /** The folder the entries go into; "" for the workspace root. */
  folder: string;
  moves: Entry[];
}

/**
 * What a drop of `dragged` onto the row `target` (null: the empty area, the
 * root) does; null when it does nothing because the target is a dragged
 * entry or lies inside one.
 */
export function dropPlan(dragged: readonly string[], target: string | null): DropPlan | null {
  if (target !== null && dragged.some((id) => isSameOrInside(target, id))) return null;
  const folder = target === null ? '' : isNoteId(target) ? parentOf(target) : target;
  return {
    folder,
    moves: dragged
      .filter((id) => id && parentOf(id) !== folder)
      .map((id) => ({ id, isFolder: !isNoteId(id) })),
  };
}

/** The ids a tree drag carries, one per line. */
export const dragText = (ids: readonly string[]): string => ids.join('\n');

/** The ids of a tree drag's text; empty lines dropped. */
export const draggedIds = (text: string): string[] =>
  text
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
