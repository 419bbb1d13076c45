// An image or video a user puts at the end of a list item belongs to that
// item: it becomes the item's media element in place of an empty paragraph.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';

import { editedTopBlocks } from './blockEdits';

const ITEMS = new Set(['listItem', 'taskItem']);
const LISTS = new Set(['bulletList', 'orderedList', 'taskList']);
const isMedia = (node: PMNode | null | undefined) =>
  !!node && (node.type.name === 'image' || node.type.name === 'video');
const isEmptyParagraph = (node: PMNode | null | undefined) =>
  !!node && node.type.name === 'paragraph' && node.content.size === 0;

/** One move to make: replace [from, to) by `media` at `at`, then delete the media's old place. */
interface Move {
  /** The empty paragraph the media takes the place of. */
  paragraph: { from: number; to: number };
  media: { from: number; to: number; node: PMNode };
}

/** Top-level blocks known to hold no media to move: a block is immutable, so this stays true. */
const settled = new WeakSet<PMNode>();

/** Documents searched whole and found to hold no media to move. */
const searched = new WeakSet<PMNode>();

/** `only`: the indexes of the top-level blocks that may hold a move; every block when missing. */
function findMove(doc: PMNode, only?: readonly number[]): Move | null {
  let found: Move | null = null;
  const visit = (node: PMNode, pos: number): boolean => {
    if (found) return false;
    if (!ITEMS.has(node.type.name)) return true;
    const last = node.lastChild;
    if (!isMedia(last)) return true;
    const mediaFrom = pos + node.nodeSize - 1 - last!.nodeSize;
    const media = { from: mediaFrom, to: mediaFrom + last!.nodeSize, node: last! };
    // Alone after an empty paragraph: it becomes the item's first block.
    if (node.childCount === 2 && isEmptyParagraph(node.firstChild)) {
      found = { paragraph: { from: pos + 1, to: pos + 1 + node.firstChild!.nodeSize }, media };
      return false;
    }
    // After a nested list whose last item holds only an empty paragraph: it goes into that item.
    const before = node.childCount >= 2 ? node.child(node.childCount - 2) : null;
    if (before && LISTS.has(before.type.name)) {
      const item = before.lastChild;
      if (item && item.childCount === 1 && isEmptyParagraph(item.firstChild)) {
        const listEnd = mediaFrom;
        const itemFrom = listEnd - 1 - item.nodeSize;
        found = {
          paragraph: { from: itemFrom + 1, to: itemFrom + 1 + item.firstChild!.nodeSize },
          media,
        };
        return false;
      }
    }
    return true;
  };
  // Block by block, so that typing reads again only the block it changed.
  const search = (block: PMNode, offset: number) => {
    if (found || settled.has(block)) return;
    if (visit(block, offset)) block.descendants((node, pos) => visit(node, offset + 1 + pos));
    if (!found) settled.add(block);
  };
  if (!only) {
    doc.forEach(search);
    return found;
  }
  let offset = 0;
  let at = 0;
  for (const index of only) {
    for (; at < index; at++) offset += doc.child(at).nodeSize;
    search(doc.child(index), offset);
  }
  return found;
}

/**
 * The blocks to search after `transactions`: those they edited, when the
 * document before them was searched whole and the rest is unchanged.
 */
function editedSince(transactions: readonly Transaction[]): number[] | undefined {
  if (transactions.length !== 1) return undefined;
  const tr = transactions[0]!;
  if (!searched.has(tr.before)) return undefined;
  return editedTopBlocks(tr) ?? undefined;
}

/**
 * The transaction that moves such media into their items; null when there is
 * none. `transactions`, those just applied, narrow the search to the blocks they edited.
 */
export function moveListMedia(
  state: EditorState,
  transactions: readonly Transaction[] = [],
): Transaction | null {
  let tr: Transaction | null = null;
  const only =
    transactions.length && state.doc === transactions[0]!.doc
      ? editedSince(transactions)
      : undefined;
  // Each move changes positions, so the document is searched again after each.
  for (let round = 0; round < 50; round++) {
    const doc = tr ? tr.doc : state.doc;
    const move = findMove(doc, tr ? undefined : only);
    if (!move) {
      if (!tr) searched.add(doc);
      break;
    }
    tr ??= state.tr;
    tr.delete(move.media.from, move.media.to);
    tr.replaceWith(move.paragraph.from, move.paragraph.to, move.media.node);
  }
  return tr;
}
