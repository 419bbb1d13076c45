// The editor's normalisation of Markdown: what a save writes, and what texts
// are compared by when deciding whether a note changed.

// A single "$" not next to another, content on one line, closed by a "$" after a non-blank.
const INLINE_MATH = /(?<!\$)\$(?!\$)([^\n$]*?[^\s$])\$(?!\$)/g;
const DOUBLED_BEFORE_LETTER = /\\\\(?=[A-Za-z])/g;
// The whole text one command: "\\name", an optional "*", then "_"/"^" with a group or a word.
const ONE_COMMAND = /^\\\\[A-Za-z]+\*?(?:[_^](?:\{[^{}]*\}|[A-Za-z0-9]+))*$/;

function undoubleInlineMath(text: string): string {
  if (!text.includes('$') || !text.includes('\\\\')) return text;
  return text.replace(INLINE_MATH, (span: string) => span.replace(DOUBLED_BEFORE_LETTER, '\\'));
}

const CACHE_LIMIT = 20;
const CACHE_DROP = 10;
const cache = new Map<string, string>();

/**
 * The save path's normalisation: line endings as LF, and inside inline math
 * the doubled backslashes the serializer's escaping wrote before letters undone.
 */
export function normalizeMarkdown(markdown: string): string {
  const cached = cache.get(markdown);
  if (cached !== undefined) return cached;
  const result = undoubleInlineMath(markdown.replace(/\r\n?/g, '\n'));
  cache.set(markdown, result);
  if (cache.size > CACHE_LIMIT) {
    let dropped = 0;
    for (const key of cache.keys()) {
      if (dropped++ >= CACHE_DROP) break;
      cache.delete(key);
    }
  }
  return result;
}

/** The clipboard and template form: also a text that is one command as a whole. */
export function normalizeClipboardMarkdown(markdown: string): string {
  const result = normalizeMarkdown(markdown);
  const trimmed = result.trim();
  if (ONE_COMMAND.test(trimmed)) return result.replace(DOUBLED_BEFORE_LETTER, '\\');
  return result;
}
