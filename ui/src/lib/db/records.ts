// The records the interface keeps in a workspace's database, and the rules
// that build them.
import { createId } from '@paralleldrive/cuid2';

/**
 * A new pane's id. Panes are keyed by text ids given by the interface, stored
 * under the table's auto-increment key (IndexedDB takes explicit keys there);
 * tabs and layouts keep the numbers the table generates.
 */
export const newPaneId = (): string => createId();

/** A file or folder as the back end lists it. */
export interface FileRecord {
  id: string;
  name: string;
  file_type: 'file' | 'directory' | string;
  category: string;
}

export interface TimestampRecord {
  id: string;
  modified: number;
  modified_nanos?: number;
  size?: number;
  created: number;
}

export interface ContentFingerprint {
  modified: number;
  modified_nanos: number;
  size: number;
}

export interface MetadataRecord {
  id: string;
  category: string;
  linked?: string[];
  tasks?: unknown;
  tags?: string[];
  type?: string;
  content?: string;
  contentFingerprint?: ContentFingerprint;
  [field: string]: unknown;
}

export type RecentContentType = 'file' | 'view' | 'chat' | 'graph' | 'inbox';

export interface RecentRecord {
  id: string;
  category: string;
  contentType: RecentContentType;
  /** When it was visited, Unix ms. */
  order: number;
}

export interface EditorStateRecord {
  id: string;
  collapsedHeadings: string[];
  collapsedCodeblocks: string[];
  collapsedListItems: string[];
}

/** A note's frontmatter as the indexed-property layer takes it. */
export interface FrontmatterRecord {
  id: string;
  data: Record<string, unknown>;
}

/** Inline tags and the frontmatter's `tags`: trimmed, empty ones dropped, first occurrence first. */
export function mergeTags(inline: readonly unknown[], frontmatterTags: unknown): string[] {
  const listed = Array.isArray(frontmatterTags) ? frontmatterTags : [];
  const seen = new Set<string>();
  for (const tag of [...inline, ...listed]) {
    if (typeof tag !== 'string') continue;
    const trimmed = tag.trim();
    if (trimmed) seen.add(trimmed);
  }
  return [...seen];
}

/** The recently-viewed record of an item; `id` is the note, view, chat or inbox note id. */
export function recentOf(
  contentType: RecentContentType,
  id: string,
  noteCategory: string,
  order: number,
): RecentRecord {
  switch (contentType) {
    case 'file':
      return { id, category: noteCategory, contentType, order };
    case 'view':
      return { id, category: 'views', contentType, order };
    case 'chat':
      return { id: `chat:${id}`, category: 'chat', contentType, order };
    case 'graph':
      return { id: '__graph__', category: 'graph', contentType, order };
    case 'inbox':
      return { id: `inbox:${id}`, category: 'inbox', contentType, order };
  }
}

/** The fingerprint of a `ts` row, or nothing when it lacks the nanoseconds or the size. */
export function fingerprintOf(
  ts: Partial<TimestampRecord> | undefined,
): ContentFingerprint | undefined {
  if (!ts || ts.modified_nanos === undefined || ts.size === undefined) return undefined;
  return { modified: ts.modified as number, modified_nanos: ts.modified_nanos, size: ts.size };
}

/** True when a stored content's fingerprint still describes the file's timestamps. */
export function fingerprintMatches(
  fingerprint: Partial<Record<keyof ContentFingerprint, unknown>> | undefined,
  ts: Partial<Record<keyof ContentFingerprint, unknown>> | undefined,
): boolean {
  if (!fingerprint || !ts) return false;
  return (['modified', 'modified_nanos', 'size'] as const).every((field) => {
    const stored = Number(fingerprint[field]);
    return !Number.isNaN(stored) && stored === Number(ts[field]);
  });
}

/**
 * The updating rule of `metadata`: new content without a new fingerprint no
 * longer matches the disk, so the old fingerprint goes. Answers the extra
 * changes, or nothing.
 */
export function fingerprintUpdate(
  changes: Record<string, unknown>,
  stored: Partial<MetadataRecord>,
): Record<string, unknown> | undefined {
  if (!('content' in changes) || changes.content === stored.content) return undefined;
  const setsFingerprint = Object.keys(changes).some(
    (path) => path === 'contentFingerprint' || path.startsWith('contentFingerprint.'),
  );
  return setsFingerprint ? undefined : { contentFingerprint: undefined };
}
