// How a link's text joins a note that already exists.
import type { WritePosition } from './url';

export interface ExistingNote {
  /** The text between the fences, or null without a frontmatter block. */
  frontmatter: string | null;
  body: string;
}

const block = (frontmatter: string) => `---\n${frontmatter}\n---\n`;

/**
 * The whole new file text: at the bottom after the note's trimmed end, at
 * the top below its frontmatter (which stays first).
 */
export function mergeLinkText(
  existing: ExistingNote,
  text: string,
  position: WritePosition,
  separator: string,
): string {
  const { frontmatter, body } = existing;
  if (position === 'bottom') {
    const before = frontmatter === null ? body : block(frontmatter) + body;
    return before.trimEnd() + separator + text;
  }
  if (frontmatter === null) return text + separator + body;
  return block(frontmatter) + text + separator + body.trimStart();
}
