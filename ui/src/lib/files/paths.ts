// Note ids and the forms links give them. An id is the note's path relative
// to the workspace, with "/" between the segments.

export const SEPARATOR = '/';

export const lastSegment = (id: string): string => id.slice(id.lastIndexOf(SEPARATOR) + 1);

/** The folder holding `id`; the empty text for the workspace top. */
export function parentOf(id: string): string {
  const at = id.lastIndexOf(SEPARATOR);
  return at < 0 ? '' : id.slice(0, at);
}

/** `id` with its last segment (only that) replaced by `name`. */
export function withLastSegment(id: string, name: string): string {
  const parent = parentOf(id);
  return parent ? `${parent}${SEPARATOR}${name}` : name;
}

export const withoutMd = (name: string): string => name.replace(/\.md$/, '');

/** The absolute path of a workspace item; the workspace itself for the empty id. */
export function absolutePath(workspacePath: string, id: string): string {
  if (!id) return workspacePath;
  return `${workspacePath.replace(/\/+$/, '')}${SEPARATOR}${id}`;
}

/** How wiki links name a note or folder: without `.md`, with "/" separators. */
export const noteLinkForm = (id: string): string => withoutMd(id.replaceAll('\\', SEPARATOR));

/** A heading as a link anchor spells it: `%`, `#`, `|`, `[` and `]` as "%XX". */
export const encodeHeadingAnchor = (heading: string): string =>
  heading.replace(
    /[%#|[\]]/g,
    (character) => `%${character.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`,
  );

/** The whole wiki link "[[target]]" to a note, or to one of its headings. */
export function wikiLink(id: string, heading?: string): string {
  const anchor = heading === undefined ? '' : `#${encodeHeadingAnchor(heading)}`;
  return `[[${noteLinkForm(id)}${anchor}]]`;
}

/** True for the notes of the inbox folder, whatever the case of its letters. */
export const isInboxNote = (id: string): boolean =>
  id.replaceAll('\\', SEPARATOR).toLowerCase().includes('.vellaris/inbox/');

/** True when `id` is the folder `folder` or lies below it. */
export const isSameOrInside = (id: string, folder: string): boolean =>
  id === folder || id.startsWith(folder + SEPARATOR);

/** The lower-cased extension of a file name, without the dot; empty when there is none. */
export function extensionOf(name: string): string {
  const at = name.lastIndexOf('.');
  return at <= 0 ? '' : name.slice(at + 1).toLowerCase();
}

/** A file name without its extension. */
export function stemOf(name: string): string {
  const at = name.lastIndexOf('.');
  return at <= 0 ? name : name.slice(0, at);
}
