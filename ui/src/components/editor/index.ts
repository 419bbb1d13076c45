// The note editor, shared by every screen that edits a note's body.
export { LOAD_ERROR, NoteEditor } from './NoteEditor';
export type { NoteEditorProps } from './NoteEditor';
export { NEAR_VIEWPORT_PX, watchNearViewport } from './nearViewport';
export type { NearViewportKind } from './nearViewport';
export { PLACEHOLDER } from './extras';
export {
  READ_ONLY_FLUSH_ERROR,
  SAVE_DEBOUNCE_MS,
  SaveCycle,
  replaceContent,
  withoutWidths,
} from './saveCycle';
export type { OutsideUpdateOutcome } from './saveCycle';
export { CURSOR_STORE_MS, DEFAULT_EDITOR_ID, useNoteEditor } from './useNoteEditor';
export type { Heading, NoteEditorHandle, NoteEditorOptions } from './useNoteEditor';
export { MediaEditor, TIMESTAMP_COPIED } from './media/MediaEditor';
