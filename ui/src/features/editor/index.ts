// The note tab's content: a note's editor in a pane.
export { NoteView } from './NoteView';
