// Inline tags: "#" and a name of letters, digits, "_", "/" and "-" in any
// script, at the start of a text or after white space. Every reader of tags
// (the editor, search, properties, views) uses these.
import type { Node as PMNode } from '@tiptap/pm/model';

/** A tag's name; combining marks belong to the letters of many scripts. */
const NAME = '[\\p{L}\\p{M}\\p{N}_/-]+';
const TAG = new RegExp(`(^|\\s)#(${NAME})`, 'gu');

/** Whether `text` (no "#") is a whole tag name. */
export const isTagName = (text: string): boolean => new RegExp(`^${NAME}$`, 'u').test(text);

export interface TagMatch {
  tag: string;
  /** Where the "#" stands, and just after the name. */
  from: number;
  to: number;
}

/** Every tag in a plain text. */
export function findTags(text: string): TagMatch[] {
  const found: TagMatch[] = [];
  for (const match of text.matchAll(TAG)) {
    const from = (match.index ?? 0) + (match[1]?.length ?? 0);
    const tag = match[2] ?? '';
    found.push({ tag, from, to: from + 1 + tag.length });
  }
  return found;
}

/** Stands in for text that can hold no tag and is no white space. */
const OPAQUE = '\u0000';

const hidesTags = (node: PMNode) =>
  node.marks.some((mark) => mark.type.name === 'code' || mark.type.name === 'link');

/**
 * A text block's text as tags see it: inline code, links and inline nodes
 * are opaque, a line break is white space. Offsets match the block's content.
 */
export function tagTextOf(block: PMNode): string {
  let text = '';
  block.forEach((child) => {
    if (child.isText) {
      const value = child.text ?? '';
      text += hidesTags(child) ? OPAQUE.repeat(value.length) : value;
    } else {
      text += child.type.name === 'hardBreak' ? '\n' : OPAQUE.repeat(child.nodeSize);
    }
  });
  return text;
}

/** The tags of a document, with document positions; code blocks hold none. */
export function documentTags(doc: PMNode): TagMatch[] {
  const found: TagMatch[] = [];
  doc.descendants((node, pos) => {
    if (node.type.spec.code) return false;
    if (!node.isTextblock) return true;
    for (const match of findTags(tagTextOf(node))) {
      found.push({ tag: match.tag, from: pos + 1 + match.from, to: pos + 1 + match.to });
    }
    return false;
  });
  return found;
}

/**
 * The partial tag being typed just before the cursor in a block's text (the
 * text after its "#"), or null when the cursor is not in one.
 */
export function typedTag(textBefore: string): { query: string; from: number } | null {
  const match = new RegExp(`(^|\\s)#([\\p{L}\\p{M}\\p{N}_/-]*)$`, 'u').exec(textBefore);
  if (!match) return null;
  return { query: match[2] ?? '', from: match.index + (match[1]?.length ?? 0) };
}

/** The first 8 known tags, or the first 8 that contain the typed text (any case). */
export function tagCompletions(known: readonly string[], query: string, limit = 8): string[] {
  const wanted = query.toLowerCase();
  return known.filter((tag) => !wanted || tag.toLowerCase().includes(wanted)).slice(0, limit);
}
