// Moving selected text into another note: the selection's Markdown, and the
// wiki link that takes its place once the text is safely written elsewhere.
import type { Editor } from '@tiptap/core';

import { documentRevision, documentToMarkdown } from '@/lib/editor';
import { categoryOfPath } from '@/lib/db';
import {
  appendToNote,
  currentFileWorkspace,
  filePorts,
  noteLinkForm,
  withoutMd,
} from '@/lib/files';
import { dismissNotice, notice } from '@/lib/notices';
import { isInvalidName } from '@/lib/tree/names';

export const EXTRACTED = 'Extracted text to new note';
export const SOURCE_CHANGED = 'Content was copied, but the source changed before replacement';
export const MOVING = 'Moving selection…';
export const MOVED = 'Moved selection to note';
export const APPEND_FAILED = 'Failed to append to note';
const SUGGESTED_NAME_MAX = 50;

/** The selection as it was when a tool started, so the tool can tell if it changed. */
export interface HeldSelection {
  from: number;
  to: number;
  revision: string;
  markdown: string;
  text: string;
}

export function holdSelection(editor: Editor): HeldSelection | null {
  const { state } = editor;
  const { from, to, empty } = state.selection;
  if (empty) return null;
  const text = state.doc.textBetween(from, to, '\n');
  if (!text.trim()) return null;
  let markdown = text;
  try {
    // The range with its enclosing blocks, so list items and quotes keep their form.
    markdown = documentToMarkdown(editor, state.doc.cut(from, to), false);
  } catch {
    // Content that cannot stand as a document on its own is moved as its text.
  }
  return { from, to, revision: documentRevision(state.doc.toJSON()), markdown, text };
}

/** The selected text as a note name: one line of at most 50 characters that names a file. */
export function suggestedName(text: string): string | undefined {
  const name = text.trim();
  if (!name || name.includes('\n') || name.length > SUGGESTED_NAME_MAX) return undefined;
  return isInvalidName(name) ? undefined : name;
}

/** Puts a wiki link to `noteId` and a blank in place of the held selection. */
export function replaceWithLink(editor: Editor, held: HeldSelection, noteId: string): boolean {
  if (editor.isDestroyed || documentRevision(editor.state.doc.toJSON()) !== held.revision) {
    notice.warning(SOURCE_CHANGED);
    return false;
  }
  const docLink = editor.schema.nodes['doc-link'];
  if (!docLink) return false;
  const tr = editor.state.tr.replaceWith(held.from, held.to, [
    docLink.create({ title: noteLinkForm(noteId) }),
    editor.schema.text(' '),
  ]);
  editor.view.dispatch(tr);
  return true;
}

export function openNoteTab(noteId: string): void {
  const ws = currentFileWorkspace();
  filePorts()
    .tabs.openNote(ws.uuid, {
      fileId: noteId,
      category: categoryOfPath(noteId),
      title: withoutMd(noteId.slice(noteId.lastIndexOf('/') + 1)),
      isNew: false,
    })
    .catch(() => undefined);
}

const isDailyNote = (id: string) => /^Daily\/\d{4}-\d{2}-\d{2}\.md$/.test(id);

/** Appends the held selection to `noteId`, then links it in its place. */
export async function moveToNote(editor: Editor, held: HeldSelection, noteId: string) {
  // Shown while the append runs, however long that takes.
  const moving = notice.info(MOVING, { durationMs: Infinity });
  try {
    await appendToNote(noteId, held.markdown, {
      keepLeadingWhitespace: true,
      allowCreate: isDailyNote(noteId),
    });
  } catch (error) {
    notice.error((error as Error)?.message || APPEND_FAILED);
    return;
  } finally {
    dismissNotice(moving);
  }
  notice.success(MOVED, {
    description: withoutMd(noteId.slice(noteId.lastIndexOf('/') + 1)),
    action: { label: 'Open note', run: () => openNoteTab(noteId) },
  });
  replaceWithLink(editor, held, noteId);
}
