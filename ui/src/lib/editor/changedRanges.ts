// Where a transaction changed its document, for decorations that read
// again only what changed.
import type { Transaction } from '@tiptap/pm/state';

/** Where a transaction changed its document, as ranges of the new document. */
export function changedRanges(tr: Transaction): [number, number][] {
  const ranges: [number, number][] = [];
  tr.steps.forEach((step, index) => {
    const after = tr.mapping.slice(index + 1);
    step.getMap().forEach((_oldFrom, _oldTo, from, to) => {
      ranges.push([after.map(from, -1), after.map(to, 1)]);
    });
    // Marks added or removed move nothing, yet a code mark hides the tags it covers.
    const marked = step as unknown as { from?: unknown; to?: unknown };
    if (typeof marked.from === 'number' && typeof marked.to === 'number') {
      ranges.push([after.map(marked.from, -1), after.map(marked.to, 1)]);
    }
  });
  return ranges;
}
