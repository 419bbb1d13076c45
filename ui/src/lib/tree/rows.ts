// The tree as the rows the sidebar draws, and the virtual range of them it renders.
import { isFolderNode } from './types';
import type { TreeNode } from './types';

export interface TreeRow {
  node: TreeNode;
  depth: number;
  isExpanded: boolean;
  isLastChild: boolean;
}

/** The rows in display order: a folder's children follow it while it is expanded (all, with `allExpanded`). */
export function visibleRows(
  nodes: readonly TreeNode[],
  expanded: ReadonlySet<string>,
  allExpanded = false,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (level: readonly TreeNode[], depth: number) => {
    level.forEach((node, index) => {
      const isExpanded = isFolderNode(node) && (allExpanded || expanded.has(node.id));
      rows.push({ node, depth, isExpanded, isLastChild: index === level.length - 1 });
      if (isExpanded) walk(node.children, depth + 1);
    });
  };
  walk(nodes, 0);
  return rows;
}

export const ROW_HEIGHT = 30;
const ROWS_BEFORE = 5;
const ROWS_AFTER = 10;

/**
 * The rows to render: from 5 above the first row in view (not below 0) to 10
 * after the start plus the larger of the rows in view and min(3, count),
 * capped at the last row. Answers [start, end], inclusive; empty for no rows.
 */
export function virtualRange(
  firstInView: number,
  rowsInView: number,
  count: number,
): [number, number] | null {
  if (count <= 0) return null;
  const start = Math.min(Math.max(0, firstInView - ROWS_BEFORE), count - 1);
  const end = Math.min(count - 1, start + ROWS_AFTER + Math.max(rowsInView, Math.min(3, count)));
  return [start, end];
}

/** The ids between the anchor and `id` (both included) among the selectable rows. */
export function rangeBetween(rows: readonly TreeRow[], anchor: string, id: string): string[] {
  const ids = rows.filter((row) => !row.node.isExternalDisplayFile).map((row) => row.node.id);
  const from = ids.indexOf(anchor);
  const to = ids.indexOf(id);
  if (to < 0) return [];
  if (from < 0) return [id];
  return ids.slice(Math.min(from, to), Math.max(from, to) + 1);
}
