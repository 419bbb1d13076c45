import { memo } from 'react';
import type { ReactNode } from 'react';

import './editor.css';
import { EditorMenus } from './EditorMenus';
import { EditorCommandsLayer, useEditorCommands } from './editorCommandsLayer';
import { useNoteEditor } from './useNoteEditor';
import type { NoteEditorHandle, NoteEditorOptions } from './useNoteEditor';

export const LOAD_ERROR = 'Couldn’t open this note.';

export interface NoteEditorProps extends NoteEditorOptions {
  /** The scroll area's id ("editor-scroll-<tab id>" in a tab). */
  scrollId?: string;
  /** The content loader's failure: the editor stays read-only and offers a retry. */
  loadFailed?: boolean;
  onRetry?: () => void;
  /** Drawn above the body in the scroll area (the raw frontmatter). */
  above?: (handle: NoteEditorHandle) => ReactNode;
  /** The find bar's text when Ctrl+F finds nothing selected. */
  findText?: string;
}

/**
 * The note editor in its scroll area. It re-renders when its note or text
 * changes, never on the editor's own transactions.
 */
export const NoteEditor = memo(function NoteEditor({
  scrollId,
  loadFailed,
  onRetry,
  above,
  findText,
  ...options
}: NoteEditorProps) {
  const commands = useEditorCommands(options.noteId, findText);
  const handle = useNoteEditor({
    ...options,
    readOnly: options.readOnly || loadFailed,
    extensions: [...(options.extensions ?? []), ...commands.extensions],
  });
  return (
    <div
      id={scrollId}
      data-testid="note-editor"
      data-note-id={options.noteId}
      data-content-applied={handle.isContentApplied || undefined}
      className="relative h-full overflow-auto"
    >
      {loadFailed ? (
        <div role="alert" className="flex flex-col items-center gap-3 p-8 text-fg">
          <p>{LOAD_ERROR}</p>
          <button
            type="button"
            className="rounded border border-border px-3 py-1 hover:bg-hover"
            onClick={onRetry}
          >
            Try again
          </button>
        </div>
      ) : null}
      {above && !loadFailed ? above(handle) : null}
      <EditorCommandsLayer commands={commands} editor={handle.editor} />
      <div ref={handle.mount} hidden={loadFailed} className="mx-auto max-w-3xl px-8 py-6" />
      {handle.editor && !options.skipDocumentEffects ? (
        <EditorMenus editor={handle.editor} noteId={options.noteId} />
      ) : null}
    </div>
  );
});
