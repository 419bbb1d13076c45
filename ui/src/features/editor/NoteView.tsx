import { useQuery } from '@tanstack/react-query';
import { memo, useCallback } from 'react';

import { NoteEditor } from '@/components/editor';
import { noteContentQuery } from '@/lib/content';
import { parseFrontmatter, saveNote, serialiseFrontmatter } from '@/lib/files';
import { notice } from '@/lib/notices';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

import { changeFrontmatter, noteFrontmatter, rememberFrontmatter } from './model/noteFrontmatter';

/** Writes the body with the note's frontmatter in front; a failure is shown and thrown. */
async function saveBody(ws: string, noteId: string, markdown: string): Promise<void> {
  let frontmatter: string;
  try {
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
  searchTerm,
}: {
  tabId: number;
  noteId: string;
  focused?: boolean;
  /** The search that opened the tab: the find bar's text when nothing is selected. */
  searchTerm?: string;
}) {
  const ws = useAppSelector((state) => state.config.lastUsedWorkspace);
  const content = useQuery({ ...noteContentQuery(ws, noteId), enabled: Boolean(ws) });
  const onSave = useCallback((id: string, markdown: string) => saveBody(ws, id, markdown), [ws]);
  const onFrontmatterPaste = useCallback(
    (id: string, data: Record<string, unknown>) => {
      // The pasted keys win over the note's own.
      changeFrontmatter(ws, id, (frontmatter) =>
        serialiseFrontmatter({ ...parseFrontmatter(frontmatter), ...data }),
      ).catch(() => undefined);
    },
    [ws],
  );
  const invertClipboardShortcuts = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'editor', 'invertClipboardShortcuts', false),
  );
  const { refetch } = content;
  const retry = useCallback(() => {
    refetch().catch(() => undefined);
  }, [refetch]);
  return (
    <NoteEditor
      noteId={noteId}
      editorId={`editor-${tabId}`}
      scrollId={`editor-scroll-${tabId}`}
      tabId={tabId}
      markdown={content.isSuccess ? content.data.markdown : undefined}
      onSave={onSave}
      onFrontmatterPaste={onFrontmatterPaste}
      invertClipboardShortcuts={invertClipboardShortcuts}
      focused={focused}
      findText={searchTerm}
      loadFailed={content.isError}
      onRetry={retry}
    />
  );
});
