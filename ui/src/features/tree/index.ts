export { GlobalSidebar } from './GlobalSidebar';
export { COLLAPSE_NOTES_TREE_EVENT } from './NotesSection';
