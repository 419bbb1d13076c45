// Sorting the tree level by level: each folder's own method, else the one it
// inherits, starting from the workspace's.
import { isFolderNode } from './types';
import type { FolderConfigs, Times, TreeNode } from './types';

export const SORT_METHODS = [
  { value: 'file_name', label: 'File Name (A to Z)' },
  { value: '-file_name', label: 'File Name (Z to A)' },
  { value: '-created_at', label: 'Created At (new to old)' },
  { value: 'created_at', label: 'Created At (old to new)' },
  { value: '-modified_at', label: 'Modified At (new to old)' },
  { value: 'modified_at', label: 'Modified At (old to new)' },
] as const;

/** A folder's extra choice: stored by leaving `sort_method` out. */
export const DEFAULT_SORT = { value: 'default', label: 'Use workspace default' } as const;

const TIME_METHODS = new Set(['created_at', '-created_at', 'modified_at', '-modified_at']);

export const isTimeMethod = (method: string | undefined): boolean =>
  method !== undefined && TIME_METHODS.has(method);

/** True when the workspace or some folder sorts by a time, so the timestamps are needed. */
export function needsTimes(method: string, configs: FolderConfigs): boolean {
  return isTimeMethod(method) || Object.values(configs).some((c) => isTimeMethod(c.sort_method));
}

const collator = new Intl.Collator(undefined, { numeric: true });

function comparer(
  method: string,
  times: ReadonlyMap<string, Times> | undefined,
): (a: TreeNode, b: TreeNode) => number {
  const byName = (a: TreeNode, b: TreeNode) => collator.compare(a.name, b.name);
  if (method === '-file_name') return (a, b) => -byName(a, b);
  if (!isTimeMethod(method)) return byName;
  const field = method.endsWith('created_at') ? 'created' : 'modified';
  const newerFirst = method.startsWith('-');
  return (a, b) => {
    const x = times?.get(a.id)?.[field];
    const y = times?.get(b.id)?.[field];
    if (x === undefined && y === undefined) return newerFirst ? -byName(a, b) : byName(a, b);
    if (x === undefined) return 1;
    if (y === undefined) return -1;
    if (x !== y) return newerFirst ? y - x : x - y;
    return byName(a, b);
  };
}

function sortLevel(
  nodes: readonly TreeNode[],
  method: string,
  configs: FolderConfigs,
  times: ReadonlyMap<string, Times> | undefined,
): TreeNode[] {
  const compare = comparer(method, times);
  const sorted = [...nodes].sort((a, b) => {
    const folderA = isFolderNode(a);
    if (folderA !== isFolderNode(b)) return folderA ? -1 : 1;
    return compare(a, b);
  });
  return sorted.map((node) => {
    if (node.children.length === 0) return node;
    const own = configs[node.id]?.sort_method;
    const below = own && own !== DEFAULT_SORT.value ? own : method;
    return { ...node, children: sortLevel(node.children, below, configs, times) };
  });
}

/** The tree sorted with `method` at the top and each folder's configured method below it. */
export function sortTree(
  nodes: readonly TreeNode[],
  method: string,
  configs: FolderConfigs,
  times?: ReadonlyMap<string, Times>,
): TreeNode[] {
  return sortLevel(nodes, method, configs, times);
}
