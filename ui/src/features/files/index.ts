export { DeleteEntityDialog } from './DeleteEntityDialog';
export { UnsupportedFileBanner } from './UnsupportedFileBanner';
export { deleteDialogTexts } from './deleteTexts';
