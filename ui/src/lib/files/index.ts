// The file service: every screen that makes, moves, renames, deletes, imports
// or saves notes goes through it.
export * from './paths';
export * from './settings';
export {
  bodyAfterFrontmatter,
  composeNoteText,
  parseFrontmatter,
  serialiseFrontmatter,
  withUpdatedAt,
} from './frontmatter';
export { configureFileService, filePorts, resetFileService } from './ports';
export type { FileNotices, FileServicePorts, FileTabUpdaters, NoteToOpen } from './ports';
export { cachedContent, setCachedContent } from './contentCache';
export type { CachedContent } from './contentCache';
export * from './events';
export { isBeingWritten, markWriting, whenWritten } from './savingNotes';
export { FileServiceError, currentFileWorkspace } from './workspace';
export type { FileWorkspace } from './workspace';
export { noteDataOf, saveNote, updateReferences } from './save';
export type {
  ReferenceUpdateOptions,
  ReferenceUpdateResult,
  SaveNoteOptions,
  SavedNote,
} from './save';
export * from './operations';
export { DESTINATION_NOT_SAVED, appendToNote, appendedText } from './append';
export type { AppendOptions } from './append';
export * from './drops';
export * from './references';
export * from './media';
