// Frontmatter YAML as the interface reads and writes it. The core schema
// keeps `2024-01-01` a string: the default one makes it a Date and writes it
// back as a timestamp, which breaks the inbox and share keys.
import { CORE_SCHEMA, YAMLException, dump, load } from 'js-yaml';

export type FrontmatterData = Record<string, unknown>;

export const NOT_A_MAPPING = 'Frontmatter must be a YAML object.';

/** Frontmatter that parsed to something other than a mapping (a list, a scalar). */
export class FrontmatterShapeError extends Error {
  constructor() {
    super(NOT_A_MAPPING);
    this.name = 'FrontmatterShapeError';
  }
}

export const isMapping = (value: unknown): value is FrontmatterData =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The frontmatter's mapping. An empty (or comment-only) document is an empty
 * mapping; YAML that does not parse throws its error, and anything but a
 * mapping throws `FrontmatterShapeError`.
 */
export function loadFrontmatter(text: string | null | undefined): FrontmatterData {
  if (!text || text.trim() === '') return {};
  const data: unknown = load(text, { schema: CORE_SCHEMA });
  if (data === null || data === undefined) return {};
  if (!isMapping(data)) throw new FrontmatterShapeError();
  return data;
}

/** The mapping, or nothing when the text does not parse to one. */
export function tryLoadFrontmatter(text: string | null | undefined): FrontmatterData | null {
  try {
    return loadFrontmatter(text);
  } catch {
    return null;
  }
}

/** A mapping whose keys all begin "__" (or none) is written as no block at all. */
export function isEmptyFrontmatter(data: FrontmatterData): boolean {
  return Object.keys(data).every((key) => key.startsWith('__'));
}

/**
 * The YAML text between the fences: block style at every level, single
 * quotes only where needed, no folding of long values, no trailing blanks;
 * "" for an empty mapping.
 */
export function dumpFrontmatter(data: FrontmatterData): string {
  if (isEmptyFrontmatter(data)) return '';
  return dump(data, {
    schema: CORE_SCHEMA,
    flowLevel: -1,
    forceQuotes: false,
    quotingType: "'",
    lineWidth: -1,
  })
    .split('\n')
    .map((line) => line.trimEnd())
    .join('\n')
    .trimEnd();
}

/**
 * What is wrong with a frontmatter text, as the raw editor shows it: the
 * mapping message, or the YAML reason with its place counted from 1; null
 * when it is a mapping.
 */
export function frontmatterProblem(text: string): string | null {
  try {
    loadFrontmatter(text);
    return null;
  } catch (error) {
    return frontmatterErrorText(error);
  }
}

export function frontmatterErrorText(error: unknown): string {
  if (error instanceof YAMLException) {
    const mark = error.mark as { line?: number; column?: number } | undefined;
    const place =
      typeof mark?.line === 'number' && typeof mark.column === 'number'
        ? ` (line ${mark.line + 1}, column ${mark.column + 1})`
        : '';
    return `${error.reason || error.message}${place}`;
  }
  return error instanceof Error ? error.message : String(error);
}

// Keys the application owns: kept in the file, never listed as the note's properties.
const HIDDEN_KEYS = new Set(['pinned', 'ai_recap', 'migrated', 'ai_recap_format', 'locked']);
export const RELATED_NOTES_KEY = 'vel.related';

export function isHiddenKey(key: string): boolean {
  if (key.startsWith('__')) return true;
  if (key.startsWith('vel.')) return key !== RELATED_NOTES_KEY;
  return HIDDEN_KEYS.has(key);
}

export type VisibleFrontmatter =
  { kind: 'data'; data: FrontmatterData } | { kind: 'lines'; lines: string[] };

/**
 * The note's properties for display. YAML that does not parse is shown as
 * its lines, less those of hidden keys; comments and blank lines stay.
 */
export function visibleFrontmatter(text: string | null | undefined): VisibleFrontmatter {
  const data = tryLoadFrontmatter(text);
  if (data) {
    return {
      kind: 'data',
      data: Object.fromEntries(Object.entries(data).filter(([key]) => !isHiddenKey(key))),
    };
  }
  const lines = (text ?? '').split('\n').filter((line) => {
    const trimmed = line.trim();
    if (trimmed === '' || trimmed.startsWith('#')) return true;
    const colon = line.indexOf(':');
    return colon < 0 || !isHiddenKey(line.slice(0, colon).trim());
  });
  return { kind: 'lines', lines };
}

/**
 * Whether a boolean flag (`locked`, `pinned`) is set: the parsed value must
 * be `true`. Broken YAML still counts a top-level line of just that key and
 * `true`, so a typo elsewhere does not unlock a note.
 */
export function hasFlag(text: string | null | undefined, key: 'locked' | 'pinned'): boolean {
  if (!text) return false;
  try {
    return loadFrontmatter(text)[key] === true;
  } catch (error) {
    if (error instanceof FrontmatterShapeError) return false;
    const line = new RegExp(`^${key}[ \\t]*:[ \\t]*true[ \\t]*$`);
    return text.split(/\r?\n/).some((each) => line.test(each));
  }
}
