// The sidebar's filter: names compared lower-cased without white space or hyphens.
import { isFolderNode } from './types';
import type { TreeNode } from './types';

export const normaliseFilter = (text: string): string => text.toLowerCase().replace(/[\s-]/g, '');

function keep(node: TreeNode, wanted: string): TreeNode | null {
  const matches = normaliseFilter(node.name).includes(wanted);
  if (!isFolderNode(node)) return matches ? node : null;
  if (matches) return node;
  const children = filterLevel(node.children, wanted);
  return children.length > 0 ? { ...node, children } : null;
}

function filterLevel(nodes: readonly TreeNode[], wanted: string): TreeNode[] {
  const kept: TreeNode[] = [];
  for (const node of nodes) {
    const each = keep(node, wanted);
    if (each) kept.push(each);
  }
  return kept;
}

/**
 * The nodes whose names hold the filter: a matching folder whole, any other
 * folder with only its matching descendants. An empty filter keeps everything.
 */
export function filterTree(nodes: readonly TreeNode[], text: string): readonly TreeNode[] {
  const wanted = normaliseFilter(text);
  return wanted ? filterLevel(nodes, wanted) : nodes;
}
