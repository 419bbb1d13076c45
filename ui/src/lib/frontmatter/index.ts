// Frontmatter: the YAML form, the per-note update queue, the workspace's
// frontmatter cache, template variables, templates and generated names.
export {
  FrontmatterShapeError,
  NOT_A_MAPPING,
  RELATED_NOTES_KEY,
  dumpFrontmatter,
  frontmatterErrorText,
  frontmatterProblem,
  hasFlag,
  isEmptyFrontmatter,
  isHiddenKey,
  isMapping,
  loadFrontmatter,
  tryLoadFrontmatter,
  visibleFrontmatter,
} from './yaml';
export type { FrontmatterData, VisibleFrontmatter } from './yaml';
export {
  forgetFrontmatter,
  noteFrontmatter,
  rememberFrontmatter,
  subscribeNoteFrontmatter,
} from './noteFrontmatter';
export { isFrontmatterWritePending, updateFrontmatter, waitForFrontmatterWrites } from './update';
export type { FrontmatterUpdate, SaveFunction } from './update';
export {
  FrontmatterCache,
  MAX_PARSED,
  RETRY_MS,
  frontmatterCache,
  pinnedFolderIds,
  readIndexedFrontmatter,
} from './cache';
export type { FrontmatterKind, FrontmatterReader, IndexedFrontmatter } from './cache';
export {
  useFrontmatterCacheUpkeep,
  useFrontmatterReady,
  useFrontmatterTags,
  useLockedNotes,
  useParsedFrontmatter,
  usePinnedNotes,
  usePropertyCounts,
} from './useFrontmatterCache';
export { cacheStatusFor, noteLockState, useNoteLocked } from './useNoteLocked';
export type { CacheStatus } from './useNoteLocked';
export {
  DEFAULT_DATE_FORMAT,
  DEFAULT_TIME_FORMAT,
  TEMPLATE_VARIABLE_COMPLETIONS,
  expandTemplateVariables,
  titleOfNote,
} from './variables';
export type { TemplateVariableCompletion } from './variables';
export { prepareTemplateMarkdown, stripFrontmatter } from './templateText';
export { applyTemplateToNote, createNoteFromTemplate } from './templates';
export type { ApplyTemplateOptions } from './templates';
export {
  MAX_NAME_DRAWS,
  VIEW_COLOURS,
  generateThemeName,
  generateViewIdentity,
  generateViewName,
} from './names';
export type { NameChoices, ViewColour } from './names';
