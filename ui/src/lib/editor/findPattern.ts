// The in-note search's pattern and its matches in a run of text.

export interface FindOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

export interface TextMatch {
  from: number;
  to: number;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The expression for a query; null when the query is empty or not a valid expression. */
export function buildFindPattern(query: string, options: FindOptions): RegExp | null {
  if (!query) return null;
  const source = options.regex ? query : escapeRegExp(query);
  try {
    return new RegExp(
      options.wholeWord ? `\\b${source}\\b` : source,
      options.caseSensitive ? 'gu' : 'gi',
    );
  } catch {
    // A half-typed expression finds nothing rather than showing an error.
    return null;
  }
}

/** The pattern's matches in `text`, skipping empty and white-space-only ones. */
export function findInText(text: string, pattern: RegExp): TextMatch[] {
  const matches: TextMatch[] = [];
  const re = new RegExp(pattern.source, pattern.flags);
  for (const match of text.matchAll(re)) {
    if (!match[0].trim()) continue;
    matches.push({ from: match.index, to: match.index + match[0].length });
  }
  return matches;
}
