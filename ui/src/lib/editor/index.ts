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
export type { AttachmentResolver, EditorSchemaOptions } from './extensions';
export { normalizeClipboardMarkdown, normalizeMarkdown } from './normalize';
export { extractTableWidths } from './read';
export {
  UNKNOWN_POSITION,
  codeBlockCollapseKey,
  mediaCollapseKey,
  mediaFileName,
} from './collapseKeys';
export { MediaCommands, nodeOfStackItem, stackItemOf } from './mediaCommands';
export type { FigureAttrs, VideoAttrs } from './mediaCommands';
export type { StackSize } from './mediaSize';
