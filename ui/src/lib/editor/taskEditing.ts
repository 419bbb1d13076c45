// Tasks in the editor: the task keys, Enter at a task's start, bullets that
// begin "[ ]" or "[x]" becoming tasks, sorting task lists, and the collapsed
// items a note keeps.
import { Extension, InputRule } from '@tiptap/core';
import type { Node as PMNode, ResolvedPos } from '@tiptap/pm/model';
import { Fragment } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { NodeSelection, Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

import { sortTaskLists } from '@/lib/tasks';

import { changedRanges } from './changedRanges';
import { listItemCollapseKey } from './collapseKeys';
import { CONTENT_UPDATE_META } from './markdown';
import { TAG_SUGGESTION_KEY } from './tagEditing';

export const QUICK_CAPTURE_NOTE_ID = '__vellaris_quick_capture__';

export interface TaskEditingOptions {
  /** The keys of the items collapsed in the note when it is loaded. */
  collapsedOf: (noteId: string) => readonly string[];
  /** Told whenever the note's collapsed items change. */
  onCollapsedChange: (noteId: string, keys: string[]) => void;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    tasks: {
      /** Sorts the task list around the cursor and the task lists inside it. */
      sortTasksInCurrentList: () => ReturnType;
      /** Sorts every task list of the note. */
      sortAllTasksInNote: () => ReturnType;
    };
  }
}

const TASK_MARKER = /^\[([ xX])\]\s/;

const ITEMS = ['listItem', 'taskItem'];

function closestDepth($pos: ResolvedPos, names: string[]): number {
  for (let depth = $pos.depth; depth > 0; depth--) {
    if (names.includes($pos.node(depth).type.name)) return depth;
  }
  return -1;
}

const sorted = (state: EditorState, node: PMNode) =>
  state.schema.nodeFromJSON(sortTaskLists(node.toJSON()));

/** The bullet lists of `doc` whose items begin with a task marker, as tasks. */
function convertBullets(
  state: EditorState,
  changed: { from: number; to: number },
): Transaction | null {
  const { schema } = state;
  const taskList = schema.nodes.taskList;
  const taskItem = schema.nodes.taskItem;
  const bulletList = schema.nodes.bulletList;
  if (!taskList || !taskItem || !bulletList) return null;
  let found: { pos: number; list: PMNode; index: number; checked: boolean } | null = null;
  const size = state.doc.content.size;
  state.doc.nodesBetween(Math.min(changed.from, size), Math.min(changed.to, size), (node, pos) => {
    if (found || node.isTextblock) return false;
    if (node.type !== bulletList) return true;
    node.forEach((item, offset, index) => {
      const first = item.firstChild;
      const start = pos + 1 + offset;
      if (start > changed.to || start + item.nodeSize < changed.from) return;
      if (found || first?.type.name !== 'paragraph') return;
      const marker = TASK_MARKER.exec(first.textContent);
      if (marker) found = { pos, list: node, index, checked: marker[1] !== ' ' };
    });
    return !found;
  });
  if (!found) return null;
  const { pos, list, index, checked } = found as {
    pos: number;
    list: PMNode;
    index: number;
    checked: boolean;
  };
  const item = list.child(index);
  const paragraph = item.firstChild!;
  const marker = TASK_MARKER.exec(paragraph.textContent)![0];
  const rest = paragraph.cut(marker.length);
  const task = taskItem.createAndFill({ checked }, [rest, ...childrenAfterFirst(item)]);
  if (!task) return null;
  const parts: PMNode[] = [];
  if (index > 0)
    parts.push(bulletList.create(list.attrs, list.content.cut(0, offsetOf(list, index))));
  parts.push(taskList.create(null, task));
  if (index < list.childCount - 1) {
    parts.push(bulletList.create(list.attrs, list.content.cut(offsetOf(list, index + 1))));
  }
  const tr = state.tr.replaceWith(pos, pos + list.nodeSize, Fragment.from(parts));
  const taskStart = pos + (index > 0 ? parts[0]!.nodeSize : 0) + 2;
  tr.setSelection(TextSelection.create(tr.doc, taskStart + 1 + rest.content.size));
  return tr;
}

const childrenAfterFirst = (item: PMNode) => {
  const children: PMNode[] = [];
  item.forEach((child, _offset, i) => {
    if (i > 0) children.push(child);
  });
  return children;
};

function offsetOf(list: PMNode, index: number): number {
  let offset = 0;
  for (let i = 0; i < index; i++) offset += list.child(i).nodeSize;
  return offset;
}

const collapsedKey = new PluginKey<DecorationSet>('vellaris-collapsed-items');

const itemKey = (node: PMNode, pos: number) =>
  listItemCollapseKey(node.type.name, node.firstChild?.textContent ?? '', pos);

/**
 * Every collapsed item is marked, so its key can be found again; only one
 * with more than its first line is drawn collapsed. Text blocks are passed
 * over whole: only containers can hold items.
 */
function collapsedIn(doc: PMNode, from: number, to: number): Decoration[] {
  const collapsed: Decoration[] = [];
  doc.nodesBetween(from, to, (node, pos) => {
    if (ITEMS.includes(node.type.name) && node.attrs.collapsed) {
      const attrs = node.childCount > 1 ? { 'data-collapsed': 'true' } : {};
      collapsed.push(Decoration.node(pos, pos + node.nodeSize, attrs));
    }
    return !node.isTextblock && !node.isAtom;
  });
  return collapsed;
}

/** The keys of the document's collapsed items, in document order. */
function collapsedKeys(doc: PMNode, decorations: readonly Decoration[]): string[] {
  const keys: string[] = [];
  for (const decoration of decorations) {
    const node = doc.nodeAt(decoration.from);
    if (node && ITEMS.includes(node.type.name)) keys.push(itemKey(node, decoration.from));
  }
  return keys;
}

/** Collapses exactly the items whose keys are among `keys`. */
function applyCollapsedKeys(state: EditorState, keys: ReadonlySet<string>): Transaction | null {
  let tr: Transaction | null = null;
  state.doc.descendants((node, pos) => {
    if (ITEMS.includes(node.type.name)) {
      const collapsed = keys.has(itemKey(node, pos));
      if (collapsed !== Boolean(node.attrs.collapsed)) {
        tr ??= state.tr;
        tr.setNodeMarkup(pos, undefined, { ...node.attrs, collapsed });
      }
    }
    return !node.isTextblock && !node.isAtom;
  });
  return tr;
}

const sameKeys = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && [...a].sort().join('\n') === [...b].sort().join('\n');

const collapsedItems = (doc: PMNode) =>
  DecorationSet.create(doc, collapsedIn(doc, 0, doc.content.size));

/** The items around each change are read again; the rest only move. */
function updateCollapsedItems(tr: Transaction, old: DecorationSet): DecorationSet {
  let set = old.map(tr.mapping, tr.doc);
  const size = tr.doc.content.size;
  for (const [from, to] of changedRanges(tr)) {
    const start = Math.max(0, Math.min(from, size));
    const end = Math.min(size, Math.max(start, to));
    const $start = tr.doc.resolve(start);
    // From the outermost block around the change: an item's own start may lie before it.
    const outer = $start.depth > 0 ? $start.before(1) : start;
    const outerEnd = $start.depth > 0 ? Math.max(end, $start.after(1)) : end;
    set = set.remove(set.find(outer, outerEnd));
    set = set.add(tr.doc, collapsedIn(tr.doc, outer, outerEnd));
  }
  return set;
}

export const TaskEditing = Extension.create<TaskEditingOptions>({
  name: 'vellarisTasks',
  // Ahead of the list items' own Enter.
  priority: 200,

  addOptions: () => ({ collapsedOf: () => [], onCollapsedChange: () => undefined }),

  addCommands() {
    return {
      sortTasksInCurrentList:
        () =>
        ({ state, tr, dispatch }) => {
          const depth = closestDepth(state.selection.$from, ['taskList']);
          if (depth < 0) return false;
          const $from = state.selection.$from;
          const list = $from.node(depth);
          if (dispatch)
            tr.replaceWith($from.before(depth), $from.after(depth), sorted(state, list));
          return true;
        },
      sortAllTasksInNote:
        () =>
        ({ state, tr, dispatch }) => {
          const lists: { pos: number; node: PMNode }[] = [];
          state.doc.descendants((node, pos) => {
            if (node.type.name !== 'taskList') return true;
            lists.push({ pos, node });
            return false;
          });
          if (dispatch) {
            for (const { pos, node } of lists.reverse()) {
              tr.replaceWith(pos, pos + node.nodeSize, sorted(state, node));
            }
          }
          return lists.length > 0;
        },
    };
  },

  addKeyboardShortcuts() {
    const editor = this.editor;
    const setCollapsed = (collapsed: boolean) => () => {
      const { $from } = editor.state.selection;
      const depth = closestDepth($from, ITEMS);
      if (depth < 0) return false;
      const pos = $from.before(depth);
      const node = $from.node(depth);
      if (Boolean(node.attrs.collapsed) === collapsed) return true;
      editor.view.dispatch(
        editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, collapsed }),
      );
      return true;
    };
    return {
      'Mod-Enter': () => {
        const storage = editor.storage as { taskItem?: { noteId?: string } };
        if (storage.taskItem?.noteId === QUICK_CAPTURE_NOTE_ID) return false;
        const { $from } = editor.state.selection;
        const depth = closestDepth($from, ['taskItem']);
        if (depth < 0) return false;
        const node = $from.node(depth);
        editor.view.dispatch(
          editor.state.tr.setNodeMarkup($from.before(depth), undefined, {
            ...node.attrs,
            checked: !node.attrs.checked,
          }),
        );
        return true;
      },
      'Mod-Alt-[': setCollapsed(true),
      'Mod-Alt-]': setCollapsed(false),
      Enter: () => {
        if (TAG_SUGGESTION_KEY.getState(editor.state)?.active) return false;
        const { state } = editor;
        const { selection } = state;
        const schema = state.schema;
        // A list's picture selected: a new empty item follows it.
        if (
          selection instanceof NodeSelection &&
          selection.node.type.spec.group?.includes('listMedia')
        ) {
          const $at = selection.$from;
          const depth = closestDepth($at, ITEMS);
          if (depth < 0) return false;
          const itemType = $at.node(depth).type;
          const paragraph = schema.nodes.paragraph!.create();
          const attrs = itemType.name === 'taskItem' ? { checked: false } : null;
          const after = $at.after(depth);
          const tr = state.tr.insert(after, itemType.create(attrs, paragraph));
          tr.setSelection(TextSelection.create(tr.doc, after + 2));
          editor.view.dispatch(tr.scrollIntoView());
          return true;
        }
        const { $from, empty } = selection;
        if (!empty || $from.parentOffset !== 0 || $from.parent.content.size === 0) return false;
        const depth = closestDepth($from, ['taskItem']);
        if (depth < 0 || depth !== $from.depth - 1) return false;
        const item = $from.node(depth);
        if (item.childCount !== 1) return false;
        const taskItem = schema.nodes.taskItem!;
        const fresh = taskItem.create({ checked: false }, schema.nodes.paragraph!.create());
        const tr = state.tr.insert($from.before(depth), fresh);
        editor.view.dispatch(tr.scrollIntoView());
        return true;
      },
    };
  },

  addInputRules() {
    return [
      // "[x] " typed in a bullet stays text here, and the bullet becomes a
      // task of its list below, rather than a task list inside the bullet.
      new InputRule({
        find: /^\[[ xX]\]\s$/,
        handler: ({ state, range, match }) => {
          const $from = state.doc.resolve(range.from);
          if ($from.depth < 2 || $from.node($from.depth - 1).type.name !== 'listItem') return null;
          if ($from.index($from.depth - 1) !== 0) return null;
          state.tr.insertText(match[0], range.from, range.to);
        },
      }),
    ];
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    const options = this.options;
    const noteOf = () => {
      const storage = editor.storage as Record<string, { noteId?: string } | undefined>;
      return storage.taskItem?.noteId ?? storage.listItem?.noteId ?? '';
    };
    return [
      new Plugin<DecorationSet>({
        key: collapsedKey,
        props: {
          // A collapsed item shows its first line only; its nested blocks stay in the document.
          decorations: (state) => collapsedKey.getState(state),
        },
        state: {
          init: (_config, { doc }) => collapsedItems(doc),
          apply: (tr, old) => (tr.docChanged ? updateCollapsedItems(tr, old) : old),
        },
        // A loaded note gets back the items it had collapsed; after any other
        // change the note's keys follow the items, which may have moved.
        appendTransaction: (transactions, _old, state) => {
          const changes = transactions.filter((tr) => tr.docChanged);
          if (!changes.length) return null;
          const noteId = noteOf();
          if (!noteId) return null;
          if (changes.some((tr) => tr.getMeta(CONTENT_UPDATE_META))) {
            const tr = applyCollapsedKeys(state, new Set(options.collapsedOf(noteId)));
            return tr && tr.setMeta(CONTENT_UPDATE_META, true).setMeta('addToHistory', false);
          }
          const found = collapsedKey.getState(state)?.find() ?? [];
          const known = options.collapsedOf(noteId);
          if (found.length === 0 && known.length === 0) return null;
          const keys = collapsedKeys(state.doc, found);
          if (!sameKeys(keys, known)) options.onCollapsedChange(noteId, keys);
          return null;
        },
      }),
      new Plugin({
        key: new PluginKey('vellaris-bullet-tasks'),
        appendTransaction: (transactions, old, state) => {
          // A note's text as loaded is kept as written.
          const edits = transactions.filter((tr) => tr.docChanged);
          if (!edits.length || edits.every((tr) => tr.getMeta(CONTENT_UPDATE_META))) return null;
          const from = old.doc.content.findDiffStart(state.doc.content);
          const end = old.doc.content.findDiffEnd(state.doc.content);
          if (from === null || !end) return null;
          let changed = { from, to: Math.max(from, end.b) };
          let tr: Transaction | null = null;
          let current = state;
          // One item at a time: each change reshapes the lists around it.
          for (let guard = 0; guard < 100; guard++) {
            const next = convertBullets(current, changed);
            if (!next) break;
            if (tr) {
              for (const step of next.steps) tr.step(step);
              tr.setSelection(TextSelection.create(tr.doc, next.selection.from));
            } else tr = next;
            changed = {
              from: next.mapping.map(changed.from, -1),
              to: next.mapping.map(changed.to),
            };
            current = current.apply(next);
          }
          return tr;
        },
      }),
    ];
  },
});
