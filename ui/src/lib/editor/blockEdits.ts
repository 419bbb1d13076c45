// Which top-level blocks a transaction edited, for plugins that would
// otherwise read the whole document again on every keystroke.
import { ReplaceAroundStep, ReplaceStep, AddMarkStep, RemoveMarkStep } from '@tiptap/pm/transform';
import type { Transform } from '@tiptap/pm/transform';

/**
 * The indexes of the top-level blocks `tr` changed, when every change stays
 * inside one top-level block and the blocks are as many as before (so an
 * index names the same block before and after); null for any other change
 * (a block added, removed, split or joined, an attribute set), where the
 * whole document has to be read again.
 */
export function editedTopBlocks(tr: Transform): number[] | null {
  if (tr.doc.childCount !== tr.before.childCount) return null;
  const edited = new Set<number>();
  for (let index = 0; index < tr.steps.length; index++) {
    const step = tr.steps[index]!;
    let from: number;
    let to: number;
    if (step instanceof ReplaceStep || step instanceof ReplaceAroundStep) {
      // Where the step put its content, in the final document.
      const after = tr.mapping.slice(index + 1);
      const map = step.getMap();
      from = after.map(map.map(step.from, -1), -1);
      to = after.map(map.map(step.to, 1), 1);
    } else if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) {
      const after = tr.mapping.slice(index);
      from = after.map(step.from, 1);
      to = after.map(step.to, -1);
      if (to < from) continue;
    } else return null;
    const $from = tr.doc.resolve(from);
    const $to = tr.doc.resolve(to);
    if ($from.depth < 1 || $to.depth < 1 || $from.index(0) !== $to.index(0)) return null;
    edited.add($from.index(0));
  }
  return [...edited].sort((a, b) => a - b);
}
