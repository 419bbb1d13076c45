// Moving the selected tasks to a daily or weekly note. The tasks are written
// to the destination and read back before they leave the source, so a move
// that fails part way leaves them in at least one of the two notes.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode, Slice } from '@tiptap/pm/model';
import { NodeSelection } from '@tiptap/pm/state';

import { invoke } from '@/host';
import { documentToMarkdown } from '@/lib/editor';
import {
  appendedText,
  bodyAfterFrontmatter,
  currentFileWorkspace,
  deleteFile,
  filePorts,
  raiseExternalFileUpdate,
  saveNote,
} from '@/lib/files';
import { countTasks, movedBlock } from '@/lib/tasks';
import type { TaskMoveTarget } from '@/lib/tasks';

export const TASK_MOVE_TEXTS = {
  changedBeforeMove: 'Tasks changed before they could be moved',
  notConfirmed: 'Tasks were copied, but could not be safely removed',
  sourceChanged: 'Tasks were copied, but their source changed before removal',
  failed: 'Could not move tasks',
  undoSourceChanged: 'The source note changed after moving tasks',
  undoDestinationChanged: 'The destination note changed after moving tasks',
  undoRestoreFailed: 'The source tasks could not be restored',
  undoFailed: 'Could not undo the task move',
} as const;

export class TaskMoveError extends Error {}

/** The whole task items a selection holds: one run of items of one task list. */
export interface SelectedTasks {
  /** The range of the items; the whole list's when every item of it is selected. */
  from: number;
  to: number;
  items: PMNode[];
}

function lastTextEnd(node: PMNode, pos: number): number {
  let end = pos;
  node.descendants((child, offset) => {
    if (child.isTextblock) end = pos + 1 + offset + 1 + child.content.size;
  });
  return end;
}

export function selectedTasks(editor: Editor): SelectedTasks | null {
  const { selection, doc } = editor.state;
  if (selection instanceof NodeSelection && selection.node.type.name === 'taskItem') {
    const $at = selection.$from;
    const list = $at.parent;
    const whole = list.childCount === 1;
    return {
      from: whole ? $at.before() : selection.from,
      to: whole ? $at.after() : selection.to,
      items: [selection.node],
    };
  }
  if (selection.empty) return null;
  const { $from, $to } = selection;
  // The deepest task list whose items hold both ends.
  for (let depth = Math.min($from.depth, $to.depth) - 1; depth >= 0; depth--) {
    const list = $from.node(depth);
    if (list.type.name !== 'taskList' || $to.node(depth) !== list) continue;
    const first = $from.index(depth);
    const last = $to.index(depth);
    const start = $from.start(depth);
    let offset = 0;
    const items: PMNode[] = [];
    let itemsFrom = 0;
    let itemsTo = 0;
    for (let i = 0; i < list.childCount; i++) {
      const item = list.child(i);
      if (i === first) itemsFrom = start + offset;
      if (i >= first && i <= last) items.push(item);
      offset += item.nodeSize;
      if (i === last) itemsTo = start + offset;
    }
    // The ends must reach each item's first and last text, nested items included.
    if (
      selection.from > itemsFrom + 2 ||
      selection.to < lastTextEnd(list.child(last), itemsTo - list.child(last).nodeSize)
    ) {
      return null;
    }
    if (items.some((item) => item.type.name !== 'taskItem')) return null;
    const whole = first === 0 && last === list.childCount - 1;
    return {
      from: whole ? $from.before(depth) : itemsFrom,
      to: whole ? $from.after(depth) : itemsTo,
      items,
    };
  }
  void doc;
  return null;
}

const sameTasks = (a: SelectedTasks | null, b: SelectedTasks) =>
  a !== null &&
  a.from === b.from &&
  a.to === b.to &&
  a.items.length === b.items.length &&
  a.items.every((item, index) => item.eq(b.items[index]!));

interface NoteOnDisk {
  exists: boolean;
  body: string;
  frontmatter: string | null;
}

async function readNote(id: string): Promise<NoteOnDisk> {
  const ws = currentFileWorkspace();
  const fingerprint = await invoke('note_file_fingerprint', { id, baseDir: ws.path });
  if (fingerprint === null) return { exists: false, body: '', frontmatter: null };
  const [content, { frontmatter }] = await invoke('read_and_extract', {
    id,
    baseDir: ws.path,
    customExtensions: ws.settings.allowedExternalFileExtensions,
  });
  return { exists: true, body: content.markdown ?? '', frontmatter: frontmatter ?? null };
}

const savedBody = (note: NoteOnDisk) => bodyAfterFrontmatter(note.frontmatter, note.body);

const sameNote = (a: NoteOnDisk, b: NoteOnDisk) =>
  a.exists === b.exists && a.body === b.body && (a.frontmatter ?? '') === (b.frontmatter ?? '');

export interface TaskMoveResult {
  /** "Task moved to …" or "3 tasks moved to …". */
  message: string;
  undo: () => Promise<void>;
}

const movedMessage = (count: number, label: string) =>
  count === 1 ? `Task moved to ${label}` : `${count} tasks moved to ${label}`;

/** Removes the tasks and answers what undoing the removal needs. */
function removeTasks(editor: Editor, tasks: SelectedTasks): { slice: Slice; after: PMNode } {
  const slice = editor.state.doc.slice(tasks.from, tasks.to);
  editor.view.dispatch(editor.state.tr.delete(tasks.from, tasks.to).scrollIntoView());
  return { slice, after: editor.state.doc };
}

/** Moves the selected tasks to `target`; throws a TaskMoveError with the text to show. */
export async function moveTasks(
  editor: Editor,
  sourceId: string,
  target: TaskMoveTarget,
): Promise<TaskMoveResult> {
  const tasks = selectedTasks(editor);
  if (!tasks) throw new TaskMoveError(TASK_MOVE_TEXTS.changedBeforeMove);
  const count = countTasks(tasks.items.map((item) => item.toJSON()));
  const message = movedMessage(count, target.label);
  const schema = editor.schema;

  if (target.id === sourceId) {
    const list = schema.nodes.taskList!.create(null, tasks.items);
    const tr = editor.state.tr.delete(tasks.from, tasks.to);
    tr.insert(tr.doc.content.size, list);
    editor.view.dispatch(tr.scrollIntoView());
    return {
      message,
      undo: async () => {
        editor.commands.undo();
      },
    };
  }

  const block = schema.nodeFromJSON({
    type: 'doc',
    content: movedBlock(
      tasks.items.map((item) => item.toJSON()),
      sourceId,
    ),
  });
  const markdown = documentToMarkdown(editor, block, false);

  await filePorts().flushPendingSaves([target.id]);
  const before = await readNote(target.id);
  if (!sameTasks(selectedTasks(editor), tasks)) {
    throw new TaskMoveError(TASK_MOVE_TEXTS.changedBeforeMove);
  }
  const saved = await saveNote(target.id, appendedText(savedBody(before), markdown), {
    frontmatter: before.frontmatter,
    addFileRow: !before.exists,
    throwErrors: true,
  });
  if (!saved) throw new TaskMoveError(TASK_MOVE_TEXTS.failed);
  raiseExternalFileUpdate({ fileId: target.id, markdown: saved.markdown });
  const written: NoteOnDisk = {
    exists: true,
    body: saved.markdown,
    frontmatter: saved.frontmatter,
  };
  let confirmed = false;
  try {
    confirmed = sameNote(await readNote(target.id), written);
  } catch {
    confirmed = false;
  }
  if (!confirmed) throw new TaskMoveError(TASK_MOVE_TEXTS.notConfirmed);
  if (!sameTasks(selectedTasks(editor), tasks)) {
    throw new TaskMoveError(TASK_MOVE_TEXTS.sourceChanged);
  }
  const removed = removeTasks(editor, tasks);

  const undo = async () => {
    if (editor.isDestroyed || !editor.state.doc.eq(removed.after)) {
      throw new TaskMoveError(TASK_MOVE_TEXTS.undoSourceChanged);
    }
    await filePorts().flushPendingSaves([target.id]);
    if (!sameNote(await readNote(target.id), written)) {
      throw new TaskMoveError(TASK_MOVE_TEXTS.undoDestinationChanged);
    }
    try {
      editor.view.dispatch(editor.state.tr.replace(tasks.from, tasks.from, removed.slice));
    } catch {
      throw new TaskMoveError(TASK_MOVE_TEXTS.undoRestoreFailed);
    }
    if (before.exists) {
      const back = await saveNote(target.id, savedBody(before), {
        frontmatter: before.frontmatter,
        throwErrors: true,
      });
      if (back) raiseExternalFileUpdate({ fileId: target.id, markdown: back.markdown });
    } else {
      const outcome = await deleteFile(target.id);
      if (!outcome.ok) throw new TaskMoveError(TASK_MOVE_TEXTS.undoFailed);
    }
  };
  return { message, undo };
}
