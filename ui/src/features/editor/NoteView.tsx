import { useQuery } from '@tanstack/react-query';
import { memo, useCallback, useMemo, useRef } from 'react';

import { NoteEditor } from '@/components/editor';
import type { NoteEditorHandle } from '@/components/editor';
import { noteContentQuery } from '@/lib/content';
import { categoryOfPath } from '@/lib/db';
import { filesSettings, saveNote } from '@/lib/files';
import {
  frontmatterErrorText,
  noteFrontmatter,
  rememberFrontmatter,
  updateFrontmatter,
  useNoteLocked,
  waitForFrontmatterWrites,
} from '@/lib/frontmatter';
import { notice } from '@/lib/notices';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

import { RawFrontmatterEditor } from './frontmatter/RawFrontmatterEditor';
import { TemplateVariableMenu } from './frontmatter/templateVariableMenu';

/** Writes the body with the note's frontmatter in front; a failure is shown and thrown. */
async function saveBody(ws: string, noteId: string, markdown: string): Promise<void> {
  let frontmatter: string;
  try {
    // A frontmatter write in progress goes first, so the body save keeps its keys.
    await waitForFrontmatterWrites(ws, noteId);
    frontmatter = await noteFrontmatter(ws, noteId);
  } catch (error) {
    notice.error(`Failed to save changes - ${(error as Error).message}`);
    throw error;
  }
  const saved = await saveNote(noteId, markdown, { frontmatter, throwErrors: true });
  if (saved) rememberFrontmatter(ws, noteId, saved.frontmatter ?? '');
}

/** A note tab's content: the note's editor, fed by the content cache. */
export const NoteView = memo(function NoteView({
  tabId,
  noteId,
  focused,
  editorId = `editor-${tabId}`,
  scrollId = `editor-scroll-${tabId}`,
  searchTerm,
}: {
  tabId: number;
  noteId: string;
  focused?: boolean;
  /** A window of its own names its editor and scroll area itself. */
  editorId?: string;
  scrollId?: string;
  /** The search that opened the tab: the find bar's text when nothing is selected. */
  searchTerm?: string;
}) {
  const ws = useAppSelector((state) => state.config.lastUsedWorkspace);
  const workspace = useAppSelector(selectCurrentWorkspace);
  // Read-only until it is known that the note is not locked.
  const locked = useNoteLocked(ws, noteId) !== false;
  const content = useQuery({ ...noteContentQuery(ws, noteId), enabled: Boolean(ws) });
  const onSave = useCallback((id: string, markdown: string) => saveBody(ws, id, markdown), [ws]);
  const onFrontmatterPaste = useCallback(
    (id: string, data: Record<string, unknown>) => {
      if (!workspace?.path) return;
      // The pasted keys win over the note's own; a block that does not parse is left alone.
      updateFrontmatter({
        workspaceId: ws,
        noteId: id,
        workspacePath: workspace.path,
        customExtensions: filesSettings(workspace).allowedExternalFileExtensions,
        data,
      }).catch((error: unknown) =>
        notice.error(`Failed to save changes - ${frontmatterErrorText(error)}`),
      );
    },
    [ws, workspace],
  );
  const invertClipboardShortcuts = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'editor', 'invertClipboardShortcuts', false),
  );
  const shownNote = useRef(noteId);
  shownNote.current = noteId;
  // Built once: the editor is kept across note switches and reads the note it shows.
  const editorExtensions = useMemo(
    () => [
      TemplateVariableMenu.configure({
        isTemplate: () => categoryOfPath(shownNote.current) === 'templates',
      }),
    ],
    [],
  );
  const showRawFrontmatter = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'editor', 'showRawFrontmatter', false),
  );
  const workspacePath = workspace?.path ?? '';
  const extensions = useMemo(
    () => filesSettings(workspace).allowedExternalFileExtensions,
    [workspace],
  );
  const above = useCallback(
    (handle: NoteEditorHandle) => (
      <RawFrontmatterEditor
        workspaceId={ws}
        workspacePath={workspacePath}
        customExtensions={extensions}
        noteId={noteId}
        disabled={locked || !handle.isContentApplied}
        currentBody={handle.currentMarkdown}
        cancelPendingBodySave={() => handle.cancelPendingSave()}
        saveBodyNow={() => {
          handle.saveImmediately().catch(() => undefined);
        }}
      />
    ),
    [ws, workspacePath, extensions, noteId, locked],
  );
  const wrapSelectionWithPairs = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'editor', 'wrapSelectionWithPairs', true),
  );
  const showMath = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'editor', 'showMath', false),
  );
  const { refetch } = content;
  const retry = useCallback(() => {
    refetch().catch(() => undefined);
  }, [refetch]);
  return (
    <NoteEditor
      noteId={noteId}
      editorId={editorId}
      scrollId={scrollId}
      tabId={tabId}
      markdown={content.isSuccess ? content.data.markdown : undefined}
      onSave={onSave}
      onFrontmatterPaste={onFrontmatterPaste}
      readOnly={locked}
      extensions={editorExtensions}
      above={showRawFrontmatter && workspacePath ? above : undefined}
      invertClipboardShortcuts={invertClipboardShortcuts}
      wrapSelectionWithPairs={wrapSelectionWithPairs}
      showMath={showMath}
      focused={focused}
      findText={searchTerm}
      loadFailed={content.isError}
      onRetry={retry}
    />
  );
});
