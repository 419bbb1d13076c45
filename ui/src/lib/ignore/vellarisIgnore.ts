// The workspace's `.vellarisignore`: one path or folder per line. Comments and
// blank lines are read past; what is written back is the normalised list.

/** An entry without its leading slashes and with "/" for every backslash; "" when nothing is left. */
export const normaliseIgnoreEntry = (line: string): string =>
  line.trim().replace(/\\/g, '/').replace(/^\/+/, '');

/** The normalised entries in order, each kept once. */
export function normaliseIgnoreEntries(lines: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const line of lines) {
    const entry = normaliseIgnoreEntry(line);
    if (entry) seen.add(entry);
  }
  return [...seen];
}

/** The entries of the file's text: lines that are neither blank nor comments, normalised, each once. */
export function parseVellarisIgnore(text: string): string[] {
  return normaliseIgnoreEntries(
    text
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== '' && !line.startsWith('#')),
  );
}

/** The file's text for these entries: one a line with a final line end, or "" for none. */
export function vellarisIgnoreText(entries: readonly string[]): string {
  const kept = normaliseIgnoreEntries(entries);
  return kept.length === 0 ? '' : `${kept.join('\n')}\n`;
}

/** Whether the note or folder `path` is the entry or lies inside it. */
export function isIgnoredBy(path: string, entries: readonly string[]): boolean {
  const wanted = normaliseIgnoreEntry(path);
  if (!wanted) return false;
  return entries.some((raw) => {
    const entry = normaliseIgnoreEntry(raw);
    if (!entry) return false;
    if (wanted === entry) return true;
    return wanted.startsWith(entry.endsWith('/') ? entry : `${entry}/`);
  });
}

/** The list as the semantic search takes it: the ids themselves and the folder prefixes. */
export function semanticSearchExclusions(entries: readonly string[]): {
  excludedFileIds: string[];
  excludedPathPrefixes: string[];
} {
  const ids = [
    ...new Set(
      normaliseIgnoreEntries(entries)
        .map((entry) => entry.replace(/\/+$/, ''))
        .filter(Boolean),
    ),
  ];
  return { excludedFileIds: ids, excludedPathPrefixes: ids.map((id) => `${id}/`) };
}
