// Whether a link's target can name a new note, and the reason when it cannot.

export const TITLE_MAX = 150;

export const TITLE_ERRORS = {
  empty: 'No text',
  tooLong: `Title too long (max ${TITLE_MAX} characters)`,
  multiline: 'Title spans multiple lines',
  emptySegment: 'Empty path segment (double slashes or leading/trailing slashes)',
  invalidSegment: (segment: string) => `Invalid characters in path segment: "${segment}"`,
} as const;

// Characters no file system of ours takes in a name, and control characters.
// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/;

function validFileName(segment: string): boolean {
  if (FORBIDDEN.test(segment)) return false;
  // "." and ".." would name a folder above or the same one, not a new note.
  return segment.trim() !== '' && segment !== '.' && segment !== '..';
}

/** Null when `title` can be a new note's id (without ".md"), else the reason. */
export function newNoteTitleError(title: string): string | null {
  if (title.trim() === '') return TITLE_ERRORS.empty;
  if (title.length > TITLE_MAX) return TITLE_ERRORS.tooLong;
  if (/[\r\n]/.test(title)) return TITLE_ERRORS.multiline;
  const segments = title.split('/');
  if (segments.some((segment) => segment === '')) return TITLE_ERRORS.emptySegment;
  const bad = segments.find((segment) => !validFileName(segment));
  return bad === undefined ? null : TITLE_ERRORS.invalidSegment(bad);
}

const TYPED_SEGMENT = /^(?!\s)[^/\\:*?"<>|]+$/;

/** A segment of a link typed in full: no leading blank, none of the reserved characters. */
export const isTypedSegment = (segment: string): boolean => TYPED_SEGMENT.test(segment);

/** Every "/"-separated segment of a typed note part matches the name pattern. */
export const typedNoteNameValid = (note: string): boolean =>
  note !== '' && note.split('/').every(isTypedSegment);
