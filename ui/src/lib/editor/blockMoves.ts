// Moving and duplicating the blocks a selection touches: the innermost list's
// items inside a list, the top-level blocks elsewhere.
import { Fragment, NodeRange } from '@tiptap/pm/model';
import type { Node as PMNode } from '@tiptap/pm/model';
import { NodeSelection, TextSelection } from '@tiptap/pm/state';
import type { EditorState, Transaction } from '@tiptap/pm/state';

const LISTS = new Set(['bulletList', 'orderedList', 'taskList']);
const ITEMS = new Set(['listItem', 'taskItem']);

function touchedRange(state: EditorState): NodeRange | null {
  const { $from, $to } = state.selection;
  const inList = $from.blockRange($to, (node) => LISTS.has(node.type.name));
  if (inList) return inList;
  if ($from.depth === 0) {
    // A node selection of a top-level block.
    const index = $from.index(0);
    return new NodeRange(
      $from,
      state.doc.resolve($from.posAtIndex(Math.max(index, $to.index(0)) + 1, 0)),
      0,
    );
  }
  return new NodeRange(state.doc.resolve($from.before(1)), state.doc.resolve($to.after(1)), 0);
}

function children(range: NodeRange): PMNode[] {
  const nodes: PMNode[] = [];
  for (let i = range.startIndex; i < range.endIndex; i++) nodes.push(range.parent.child(i));
  return nodes;
}

/** The old selection shifted by `delta`, of the same kind. */
function shiftedSelection(state: EditorState, tr: Transaction, delta: number): void {
  const { selection } = state;
  if (selection instanceof NodeSelection) {
    tr.setSelection(NodeSelection.create(tr.doc, selection.from + delta));
  } else {
    tr.setSelection(TextSelection.create(tr.doc, selection.anchor + delta, selection.head + delta));
  }
}

/**
 * The first item of a nested list moved up (or its last moved down) leaves
 * the nested list for the parent list, before (after) the item holding it.
 */
function outOfNestedList(state: EditorState, range: NodeRange, up: boolean): Transaction | null {
  const depth = range.depth;
  if (depth < 2) return null;
  const $at = range.$from;
  const holder = $at.node(depth - 1);
  const outer = $at.node(depth - 2);
  if (!ITEMS.has(holder.type.name) || !LISTS.has(outer.type.name)) return null;
  const items = children(range);
  if (items.some((item) => !outer.type.contentMatch.matchType(item.type))) return null;
  const tr = state.tr;
  const wholeList = range.startIndex === 0 && range.endIndex === range.parent.childCount;
  if (wholeList) tr.delete($at.before(depth), $at.after(depth));
  else tr.delete(range.start, range.end);
  const insertAt = up ? $at.before(depth - 1) : tr.mapping.map($at.after(depth - 1));
  tr.insert(insertAt, Fragment.from(items));
  shiftedSelection(state, tr, insertAt - range.start);
  return tr.scrollIntoView();
}

/** Swaps the touched blocks with their neighbour; false at an edge. */
export function moveBlocks(
  state: EditorState,
  dispatch: ((tr: Transaction) => void) | undefined,
  up: boolean,
): boolean {
  const range = touchedRange(state);
  if (!range) return false;
  const { parent } = range;
  const atEdge = up ? range.startIndex === 0 : range.endIndex >= parent.childCount;
  if (atEdge) {
    const tr = outOfNestedList(state, range, up);
    if (!tr) return false;
    dispatch?.(tr);
    return true;
  }
  const moved = children(range);
  const tr = state.tr;
  if (up) {
    const previous = parent.child(range.startIndex - 1);
    tr.replaceWith(range.start - previous.nodeSize, range.end, [...moved, previous]);
    shiftedSelection(state, tr, -previous.nodeSize);
  } else {
    const next = parent.child(range.endIndex);
    tr.replaceWith(range.start, range.end + next.nodeSize, [next, ...moved]);
    shiftedSelection(state, tr, next.nodeSize);
  }
  dispatch?.(tr.scrollIntoView());
  return true;
}

/** Copies the touched blocks above (the selection moves onto the copy) or below. */
export function duplicateBlocks(
  state: EditorState,
  dispatch: ((tr: Transaction) => void) | undefined,
  above: boolean,
): boolean {
  const range = touchedRange(state);
  if (!range) return false;
  const copy = Fragment.from(children(range));
  const tr = state.tr.insert(above ? range.start : range.end, copy);
  // Above, the copy takes the original's positions, so the same offsets land on it.
  shiftedSelection(state, tr, 0);
  dispatch?.(tr.scrollIntoView());
  return true;
}
