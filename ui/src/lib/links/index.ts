// Wiki links and heading anchors: the link text, resolution, display and new-note names.
export { encodeHeadingAnchor, headingLinkText, noteLinkForm, parseLinkText } from './linkText';
export type { LinkText } from './linkText';
export { headingAnchors, headingText, outlineId, outlineSlug, uniqueAnchors } from './anchors';
export type { HeadingAnchor } from './anchors';
export { indexLinkFiles, resolveLink } from './resolve';
export type { LinkFile, LinkFiles, LinkTarget } from './resolve';
export { LINK_DISPLAY_MODES, displayModeOf, linkDisplayName, shortestPath } from './display';
export type { LinkDisplayContext, LinkDisplayMode } from './display';
export {
  TITLE_ERRORS,
  TITLE_MAX,
  isTypedSegment,
  newNoteTitleError,
  typedNoteNameValid,
} from './titles';
export { BoundedCache, DATE_CACHE_SIZE, completionMode, datedEntries } from './completionQuery';
export type { CompletionMode, DatedEntry } from './completionQuery';
export { MENU_LIMIT, noteCandidates } from './candidates';
export type { Candidate, CandidateContext, CandidateGroup } from './candidates';
export { bodyTitleFallback, inboxDisplayTitle, inboxMatchTexts, inboxNumberOf } from './inbox';
export type { InboxTexts } from './inbox';
