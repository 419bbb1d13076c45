// Heading anchors (what links name) and outline ids (what the outline and the
// collapse state key on) of a document.
import type { Node as PMNode } from '@tiptap/pm/model';

import { parseLinkText } from './linkText';

export interface HeadingAnchor {
  ordinal: number;
  text: string;
  level: number;
  anchor: string;
  pos: number;
  /** The heading's outline id, when one is assigned. */
  id: string | null;
}

/** A heading's text as links see it: link aliases or titles in place of the links. */
export function headingText(heading: PMNode): string {
  let text = '';
  heading.forEach((child) => {
    if (child.isText) text += child.text ?? '';
    else if (child.type.name === 'doc-link') {
      const title = String(child.attrs.title ?? '');
      text += parseLinkText(title).alias ?? title;
    } else if (child.type.name === 'file-link') text += String(child.attrs.title ?? '');
  });
  return text.replace(/\s+/g, ' ').trim();
}

/** "A", "A", "A" as "A", "A-1", "A-2"; an empty text as "heading". */
export function uniqueAnchors(texts: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return texts.map((text) => {
    const base = text || 'heading';
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return count === 0 ? base : `${base}-${count}`;
  });
}

/** The headings of `doc` in document order, with their anchors. */
export function headingAnchors(doc: PMNode): HeadingAnchor[] {
  const found: { node: PMNode; pos: number; text: string }[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'heading') {
      found.push({ node, pos, text: headingText(node) });
      return false;
    }
    return !node.isTextblock;
  });
  const anchors = uniqueAnchors(found.map((each) => each.text));
  return found.map((each, ordinal) => ({
    ordinal,
    text: each.text,
    level: Number(each.node.attrs.level),
    anchor: anchors[ordinal]!,
    pos: each.pos,
    id: (each.node.attrs['data-outline-id'] as string | null) ?? null,
  }));
}

/** The outline slug of a heading's text: lower case, "-" for blanks, letters, digits, "_" and "-" only. */
export function outlineSlug(text: string): string {
  const slug = text
    .toLowerCase()
    .replace(/\s+/g, '-')
    .replace(/[^\p{L}\p{N}_-]/gu, '')
    .replace(/-+/g, '-')
    .replace(/^-|-$/g, '');
  return slug || 'heading';
}

/**
 * Outline ids for headings without one: slug, "-" and position, numbered on a
 * clash with an id already in use. `used` is taken and extended.
 */
export function outlineId(text: string, pos: number, used: Set<string>): string {
  const base = `${outlineSlug(text)}-${pos}`;
  let id = base;
  for (let n = 1; used.has(id); n += 1) id = `${base}-${n}`;
  used.add(id);
  return id;
}
