// The content cache and the workspace synchronisation: editors in several
// features open notes through these.
export { normaliseMarkdown, sameNoteText } from './normalise';
export {
  cachedNoteIds,
  loadNoteContent,
  noteContentQuery,
  noteRowsOf,
  offerNoteText,
  prefetchNoteContent,
  readNoteFromDisk,
  refetchNoteContent,
  refreshOpenNote,
  writeBackNote,
} from './noteContent';
export { NoteEditors, noteEditors } from './noteEditors';
export type { NoteEditor } from './noteEditors';
export { EditorStateCache, editorStates } from './editorState';
export type { EditorState } from './editorState';
export {
  WorkspaceSync,
  activeWorkspaceSync,
  changesOf,
  gitSyncFinished,
  leaveWorkspace,
  listingArgs,
  syncWorkspace,
  wasFolder,
} from './workspaceSync';
