// Task lists in order: open tasks, then done ones, then anything else, each
// group as it stood.
import type { JSONContent } from '@tiptap/core';

const isTask = (node: JSONContent) => node.type === 'taskItem';
const rank = (node: JSONContent) => (!isTask(node) ? 2 : node.attrs?.checked ? 1 : 0);

/** `node` with every task list in it (itself included) sorted; nested lists first. */
export function sortTaskLists(node: JSONContent): JSONContent {
  const content = node.content?.map(sortTaskLists);
  if (!content) return node;
  if (node.type !== 'taskList') return { ...node, content };
  const ordered = [0, 1, 2].flatMap((group) => content.filter((child) => rank(child) === group));
  return { ...node, content: ordered };
}

/** The tasks in `nodes`, nested ones included. */
export function countTasks(nodes: readonly JSONContent[]): number {
  return nodes.reduce(
    (sum, node) => sum + (isTask(node) ? 1 : 0) + countTasks(node.content ?? []),
    0,
  );
}
