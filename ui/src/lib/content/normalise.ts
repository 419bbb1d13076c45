// Texts of a note are compared the way the editor would write them, so a
// re-read that only differs in spelling-out does not disturb an open editor.
// The normalisation alone: the editor itself loads with the note view.
import { normalizeMarkdown } from '@/lib/editor/normalize';

/** The editor's Markdown normalisation. */
export function normaliseMarkdown(markdown: string): string {
  return normalizeMarkdown(markdown);
}

export const sameNoteText = (a: string, b: string): boolean =>
  normaliseMarkdown(a) === normaliseMarkdown(b);
