export {
  closeDocLinkSheet,
  docLinkSheet,
  goBackDocLinkSheet,
  openDocLinkSheet,
} from './model/docLinkSheetSlice';
export type { DocLinkEntry } from './model/docLinkSheetSlice';
