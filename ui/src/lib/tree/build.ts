// Building the notes tree from the workspace database's `file` rows.
import type { TreeNode } from './types';

export const SEPARATOR = '/';

/** A row of the database or of the display-file listing. */
export interface TreeSource {
  id: string;
  name: string;
  file_type: string;
  category: string;
}

const KEPT_DOT_FOLDERS = new Set(['.templates', '.attachments', '.files']);

/** True for a path inside a dot folder that the tree hides while dot folders are off. */
export function isHiddenDotPath(id: string): boolean {
  const segments = id.split(SEPARATOR);
  if (!segments.some((segment) => segment.startsWith('.'))) return false;
  if (KEPT_DOT_FOLDERS.has(segments[0] ?? '')) return false;
  return !id.startsWith('.vellaris/inbox');
}

export interface BuildOptions {
  showDotFolders: boolean;
  /** The rows' category that the tree shows; "notes" when not given. */
  category?: string;
  /** The non-Markdown files of "show all file types", merged where their id is new. */
  displayFiles?: readonly TreeSource[];
}

function insert(
  source: TreeSource,
  byId: Map<string, TreeNode>,
  roots: TreeNode[],
  external: boolean,
): void {
  if (byId.has(source.id)) {
    // A folder made up for a child first, then listed itself: keep the node.
    return;
  }
  const segments = source.id.split(SEPARATOR);
  let parent: TreeNode | undefined;
  for (let depth = 1; depth < segments.length; depth += 1) {
    const prefix = segments.slice(0, depth).join(SEPARATOR);
    let folder = byId.get(prefix);
    if (!folder) {
      folder = {
        id: prefix,
        name: segments[depth - 1]!,
        file_type: 'directory',
        category: source.category,
        children: [],
      };
      byId.set(prefix, folder);
      (parent ? parent.children : roots).push(folder);
    }
    parent = folder;
  }
  const node: TreeNode = {
    id: source.id,
    name: source.name,
    file_type: source.file_type,
    category: source.category,
    children: [],
  };
  if (external) node.isExternalDisplayFile = true;
  byId.set(source.id, node);
  (parent ? parent.children : roots).push(node);
}

function count(node: TreeNode): number {
  if (node.file_type !== 'directory') return 1;
  let total = 0;
  for (const child of node.children) total += count(child);
  node.descendantFileCount = total;
  return total;
}

/** The tree of the category's rows (and the display files), unsorted. */
export function buildTree(rows: readonly TreeSource[], options: BuildOptions): TreeNode[] {
  const keep = (source: TreeSource) => options.showDotFolders || !isHiddenDotPath(source.id);
  const byId = new Map<string, TreeNode>();
  const roots: TreeNode[] = [];
  // Folders first, so a listed folder's own row is the node its children join.
  const category = options.category ?? 'notes';
  const notes = rows.filter((row) => row.category === category && keep(row));
  for (const row of notes) if (row.file_type === 'directory') insert(row, byId, roots, false);
  for (const row of notes) if (row.file_type !== 'directory') insert(row, byId, roots, false);
  for (const entry of options.displayFiles ?? []) {
    if (!byId.has(entry.id) && keep(entry)) insert(entry, byId, roots, true);
  }
  for (const root of roots) count(root);
  return roots;
}

/** One answer kept for the last arguments (compared by identity). */
export function memoizeLast<A extends readonly unknown[], R>(compute: (...args: A) => R) {
  let last: { args: A; value: R } | undefined;
  return (...args: A): R => {
    if (last && last.args.length === args.length && last.args.every((arg, i) => arg === args[i])) {
      return last.value;
    }
    const value = compute(...args);
    last = { args, value };
    return value;
  };
}
