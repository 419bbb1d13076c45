export { pickItems } from './match';
export type { PickOptions, PickerItem } from './match';
export { PICK_GUARD_MS, SearchablePicker } from './SearchablePicker';
export type { SearchablePickerProps } from './SearchablePicker';
export {
  FolderPicker,
  NOTE_PICKER_LIMIT,
  NotePicker,
  SaveToNotePopover,
  defaultNoteName,
  folderItems,
  savedNoteId,
} from './notePickers';
export type { FolderPickerProps, NotePickerProps, SaveToNoteProps } from './notePickers';
