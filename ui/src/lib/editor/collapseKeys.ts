// The keys under which a note remembers its collapsed code blocks, images and
// videos. They are built from what the block shows and where it stands, so a
// key survives reloads of the same text but not an edit of the block itself.

/** Stands for the document position when it is not known. */
export const UNKNOWN_POSITION = 'unknown';

const compact = (text: string, take: number, keep: number): string =>
  text.slice(0, take).replace(/\s/g, '').slice(0, keep);

const positionText = (pos: number | null | undefined): string =>
  typeof pos === 'number' && Number.isFinite(pos) ? String(pos) : UNKNOWN_POSITION;

/** A code block's key: its language, its opening text compacted, its position. */
export function codeBlockCollapseKey(
  language: string | null | undefined,
  text: string,
  pos?: number | null,
): string {
  return `${language || 'plaintext'}-${compact(text, 50, 20)}-${positionText(pos)}`;
}

/** The file name a media source ends with, decoded; empty for none. */
export function mediaFileName(src: string | null | undefined): string {
  if (!src) return '';
  const path = src.replace(/[?#].*$/, '');
  const last = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf(':')) + 1);
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

export interface MediaKeyAttrs {
  src?: string | null;
  alt?: string | null;
  title?: string | null;
}

/** An image's or video's key: its kind, the text naming it compacted, its position. */
export function mediaCollapseKey(
  kind: 'image' | 'video',
  attrs: MediaKeyAttrs,
  pos?: number | null,
): string {
  const src = attrs.src ?? '';
  const label = kind === 'image' ? attrs.alt || src : mediaFileName(src) || attrs.title || src;
  return `${kind}-${compact(label, 80, 24)}-${positionText(pos)}`;
}

/** A list or task item's key: its kind, its first line compacted, its position. */
export function listItemCollapseKey(kind: string, text: string, pos?: number | null): string {
  return `${kind === 'taskItem' ? 'task' : 'item'}-${compact(text, 50, 20)}-${positionText(pos)}`;
}
