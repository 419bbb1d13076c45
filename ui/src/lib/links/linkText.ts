// The text inside "[[…]]": a target, then optionally "#" and a heading, then
// optionally "|" and the alias shown in its place.
import { encodeHeadingAnchor, noteLinkForm } from '@/lib/files/paths';

export interface LinkText {
  /** Everything before the first "|", trimmed. */
  target: string;
  /** The note part of the target, trimmed, without a trailing ".md". */
  note: string;
  /** The decoded heading, or null without "#". */
  anchor: string | null;
  /** The alias, or null when there is none or it is blank. */
  alias: string | null;
}

function decodeAnchor(anchor: string): string {
  try {
    return decodeURIComponent(anchor);
  } catch {
    // A stray "%" is part of the heading's own text.
    return anchor;
  }
}

export function parseLinkText(title: string): LinkText {
  const bar = title.indexOf('|');
  const target = (bar < 0 ? title : title.slice(0, bar)).trim();
  const aliasText = bar < 0 ? '' : title.slice(bar + 1).trim();
  const hash = target.indexOf('#');
  const notePart = (hash < 0 ? target : target.slice(0, hash)).trim();
  return {
    target,
    note: notePart.replace(/\.md$/, ''),
    anchor: hash < 0 ? null : decodeAnchor(target.slice(hash + 1)),
    alias: aliasText === '' ? null : aliasText,
  };
}

/** The link text naming `anchor` in the note `id` ("Projects/Plan#Next steps"). */
export function headingLinkText(id: string, anchor: string, alias?: string | null): string {
  const text = `${noteLinkForm(id)}#${encodeHeadingAnchor(anchor)}`;
  return alias ? `${text}|${alias}` : text;
}

export { encodeHeadingAnchor, noteLinkForm };
