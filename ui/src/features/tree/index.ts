export { GlobalSidebar } from './GlobalSidebar';
export { COLLAPSE_NOTES_TREE_EVENT } from './NotesSection';
export { NewTabPage } from './NewTabPage';
export { WelcomeDialog } from './WelcomeDialog';
