// Frontmatter text as the file service reads and writes it.
import { CORE_SCHEMA, dump, load } from 'js-yaml';

/** The file text of a note: the frontmatter block, a blank line and the body; or the body alone. */
export function composeNoteText(frontmatter: string | null | undefined, body: string): string {
  return frontmatter ? `---\n${frontmatter}\n---\n\n${body}` : body;
}

/**
 * A body as the back end reads it after a frontmatter block, less the blank
 * line `composeNoteText` writes there again: without this, every rewrite of a
 * note read from disk would add a blank line under its frontmatter.
 */
export function bodyAfterFrontmatter(frontmatter: string | null | undefined, body: string): string {
  return frontmatter ? body.replace(/^\r?\n/, '') : body;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The frontmatter's keys and values; nothing for an empty, broken or non-mapping block. */
export function parseFrontmatter(frontmatter: string | null | undefined): Record<string, unknown> {
  if (!frontmatter) return {};
  try {
    const data = load(frontmatter, { schema: CORE_SCHEMA });
    return isPlainObject(data) ? data : {};
  } catch {
    return {};
  }
}

/** YAML as the interface writes it: core schema, no line folding, no trailing white space. */
export function serialiseFrontmatter(data: Record<string, unknown>): string {
  const kept = Object.fromEntries(
    Object.entries(data).filter(
      ([, value]) => value !== null && value !== undefined && value !== '',
    ),
  );
  if (Object.keys(kept).length === 0) return '';
  return dump(kept, { schema: CORE_SCHEMA, lineWidth: -1 }).trimEnd();
}

/**
 * The frontmatter with `updated_at` set to `nowIso`, keys keeping their
 * order. A block that does not parse as a mapping is the user's to mend:
 * it comes back unchanged rather than replaced by `updated_at` alone.
 */
export function withUpdatedAt(frontmatter: string, nowIso: string): string {
  let data: unknown;
  try {
    data = load(frontmatter, { schema: CORE_SCHEMA });
  } catch {
    return frontmatter;
  }
  if (!isPlainObject(data)) return frontmatter;
  return serialiseFrontmatter({ ...data, updated_at: nowIso });
}
