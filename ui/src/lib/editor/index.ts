// The note editor's document model and its Markdown round trip.
export {
  CONTENT_UPDATE_META,
  createMarkdownEditor,
  documentToMarkdown,
  endsWithLineFeed,
  editorExtensions,
  getEditorMarkdown,
  loadMarkdown,
  markdownToDoc,
  serializeDocument,
} from './markdown';
export type { EditorMarkdownOptions } from './markdown';
export { defaultAttachments } from './extensions';
export { MEDIA_EXTENSIONS } from './forms';
export type { AttachmentResolver, EditorSchemaOptions } from './extensions';
export { normalizeClipboardMarkdown, normalizeMarkdown } from './normalize';
export { extractTableWidths } from './read';
export {
  DEFAULT_COMMAND_SETTINGS,
  MERMAID_SAMPLE,
  editorCommandsExtension,
  insertBlock,
  insertCodeBlock,
  insertMathBlock,
  insertMermaid,
} from './editorCommands';
export type { EditorCommandSettings, EditorCommandsOptions } from './editorCommands';
export { FILE_MANAGER_NAME, PALETTE, slashCatalogue } from './slashCatalogue';
export type { PaletteColor, SlashItem, SlashTemplate } from './slashCatalogue';
export { filterSlashItems } from './slashFilter';
export { documentRevision, fnv1a32 } from './revision';
export {
  clearFind,
  findStateOf,
  findStep,
  replaceAll,
  replaceCurrent,
  setFindQuery,
} from './findReplace';
export type { FindState } from './findReplace';
export type { FindOptions } from './findPattern';
export {
  changeSlashCommands,
  readSlashCommands,
  slashCommandsKey,
  slashCommandsQuery,
} from './aiSlashCommands';
export type { SlashCommandChange } from './aiSlashCommands';
export {
  UNKNOWN_POSITION,
  codeBlockCollapseKey,
  mediaCollapseKey,
  mediaFileName,
} from './collapseKeys';
export { MediaCommands, nodeOfStackItem, stackItemOf } from './mediaCommands';
export type { FigureAttrs, VideoAttrs } from './mediaCommands';
export type { StackSize } from './mediaSize';
