// The outline ids headings are given: a fresh one for a heading without an
// id or with one an earlier heading already holds.
import type { Node as PMNode } from '@tiptap/pm/model';
import { Fragment } from '@tiptap/pm/model';
import { Transform } from '@tiptap/pm/transform';

import { headingText, outlineId } from '@/lib/links';

/** The flag of a transaction whose document came from `withOutlineIds`: its headings need no new id. */
export const OUTLINE_IDS_GIVEN_META = 'vellaris-outline-ids-given';

/** The headings of `doc` to give a new id, in document order, with that id. */
export function outlineIdChanges(doc: PMNode): { pos: number; id: string }[] {
  const used = new Set<string>();
  const changes: { pos: number; id: string }[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name !== 'heading') return !node.isTextblock;
    const id = node.attrs['data-outline-id'] as string | null;
    if (id && !used.has(id)) used.add(id);
    else changes.push({ pos, id: outlineId(headingText(node), pos, used) });
    return false;
  });
  return changes;
}

/**
 * `doc` with the ids the editor would give its headings once loaded, set block
 * by block: made by the editor after a load, each id would be a step over the
 * whole note.
 */
export function withOutlineIds(doc: PMNode): PMNode {
  const changes = outlineIdChanges(doc);
  if (!changes.length) return doc;
  const blocks: PMNode[] = [];
  let next = 0;
  doc.forEach((block, offset) => {
    const end = offset + block.nodeSize;
    if (next >= changes.length || changes[next]!.pos >= end) {
      blocks.push(block);
      return;
    }
    const tr = new Transform(doc.type.create(null, block));
    for (; next < changes.length && changes[next]!.pos < end; next++) {
      tr.setNodeAttribute(changes[next]!.pos - offset, 'data-outline-id', changes[next]!.id);
    }
    blocks.push(tr.doc.firstChild!);
  });
  return doc.copy(Fragment.from(blocks));
}
