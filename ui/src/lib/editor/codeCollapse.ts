// The key a collapsed code block is remembered by in the note's editor state.

/** Language, "-", the first 50 characters without white space cut to 20, "-", the position. */
export function codeBlockCollapseKey(
  language: string,
  text: string,
  pos: number | undefined,
): string {
  const start = text.slice(0, 50).replace(/\s+/g, '').slice(0, 20);
  return `${language}-${start}-${pos ?? 'unknown'}`;
}
