// The content cache's loader and the readers beside it: a note's text comes
// from the stored metadata while the file's fingerprint vouches for it, and
// from the disk otherwise.
import { invoke } from '@/host';
import type { FileTimestamps, NoteContent } from '@/host';
import {
  dbKeys,
  fingerprintMatches,
  mergeTags,
  queryClient,
  readNoteRows,
  saveNoteData,
  saveNoteDataIfUnchanged,
} from '@/lib/db';
import type { MetadataRecord, NoteData, NoteRows } from '@/lib/db';
import {
  absolutePath,
  cachedContent,
  isBeingWritten,
  parseFrontmatter,
  raiseExternalFileUpdate,
  setCachedContent,
  whenWritten,
} from '@/lib/files';
import type { CachedContent } from '@/lib/files';
import { STARTUP_READY_CLASS, STARTUP_READY_EVENT } from '@/lib/startup';

import { sameNoteText } from './normalise';
import { workspaceOf } from './workspaceOf';

/** The rows of a note from one extraction: metadata of type "markdown" with its tags merged. */
export function noteRowsOf(
  id: string,
  content: Pick<NoteContent, 'category' | 'links' | 'tasks' | 'tags'> & { markdown?: string },
  frontmatter: string | null | undefined,
  ts: FileTimestamps,
): NoteData {
  const data = parseFrontmatter(frontmatter);
  const metadata: MetadataRecord = {
    id,
    category: content.category,
    linked: content.links,
    tasks: content.tasks,
    tags: mergeTags(content.tags, data.tags),
    type: 'markdown',
  };
  if (typeof content.markdown === 'string') metadata.content = content.markdown;
  return { metadata, ts, frontmatter: { id, data } };
}

/** Runs `work` when the window is idle (a timer where there is no idle callback). */
function whenIdle(work: () => void): void {
  const win = (typeof window === 'undefined' ? undefined : window) as
    (Window & { requestIdleCallback?: (run: () => void) => number }) | undefined;
  if (win?.requestIdleCallback) win.requestIdleCallback(work);
  else setTimeout(work, 0);
}

function duringStartup(): boolean {
  return (
    typeof document !== 'undefined' &&
    !document.documentElement.classList.contains(STARTUP_READY_CLASS)
  );
}

/**
 * Writes a read's rows back while the rows are still exactly as read before
 * it; answers whether it wrote.
 */
export function writeBackNote(
  ws: string,
  id: string,
  seen: NoteRows,
  extraction: [NoteContent, { frontmatter: string | null }, FileTimestamps],
): Promise<boolean> {
  const [content, { frontmatter }, ts] = extraction;
  return saveNoteDataIfUnchanged(noteRowsOf(id, content, frontmatter, ts), seen, ws);
}

/** The `fileContent` query's loader: the note's text, empty when the file is gone. */
export async function loadNoteContent(ws: string, id: string): Promise<CachedContent> {
  const workspace = workspaceOf(ws);
  if (!workspace) throw new Error('No workspace path configured');
  if (duringStartup() && typeof window !== 'undefined') {
    // What start-up read in a hurry is read once more when it settles.
    window.addEventListener(
      STARTUP_READY_EVENT,
      () => {
        queryClient()
          ?.refetchQueries({ queryKey: dbKeys.fileContent(ws, id), exact: true })
          .catch(() => undefined);
      },
      { once: true },
    );
  }
  const [fingerprint, seen] = await Promise.all([
    invoke('note_file_fingerprint', { id, baseDir: workspace.path }),
    readNoteRows(id, ws),
  ]);
  if (!fingerprint) return { markdown: '' };
  const stored = seen.metadata;
  if (
    typeof stored?.content === 'string' &&
    fingerprintMatches(stored.contentFingerprint, fingerprint)
  ) {
    return { markdown: stored.content };
  }
  const extraction = await invoke('read_and_extract', {
    id,
    baseDir: workspace.path,
    customExtensions: workspace.customExtensions,
  });
  whenIdle(() => {
    writeBackNote(ws, id, seen, extraction).catch(() => undefined);
  });
  return { markdown: extraction[0].markdown ?? '' };
}

/** The query an editor opens a note with. */
export function noteContentQuery(ws: string, id: string) {
  return {
    queryKey: dbKeys.fileContent(ws, id),
    queryFn: () => loadNoteContent(ws, id),
    staleTime: Infinity,
  };
}

export async function prefetchNoteContent(ws: string, id: string): Promise<void> {
  await queryClient()?.prefetchQuery(noteContentQuery(ws, id));
}

/** An editor that becomes active again reads its note once more. */
export async function refetchNoteContent(ws: string, id: string): Promise<void> {
  await queryClient()?.refetchQueries({ queryKey: dbKeys.fileContent(ws, id), exact: true });
}

/**
 * Puts a re-read text into the cache when the cache holds the note and the
 * text differs, and tells the open editors. A note this window is writing
 * keeps its entry, which the save sets; the file is read again once the
 * write is done, since the text may have come from outside while it ran.
 * That read, not the one at hand, is offered: the one at hand may be older
 * than the write.
 */
export function offerNoteText(ws: string, id: string, markdown: string): void {
  const cached = cachedContent(ws, id);
  if (!cached || sameNoteText(cached.markdown, markdown)) return;
  if (isBeingWritten(ws, id)) {
    whenWritten(ws, id, () => {
      void readNoteFromDisk(ws, id).then((read) => {
        if (read) offerNoteText(ws, id, read.markdown);
      });
    });
    return;
  }
  setCachedContent(ws, id, markdown);
  raiseExternalFileUpdate({ fileId: id, markdown });
}

/** A note straight from disk (previews): empty for a missing file, nothing on failure. */
export async function readNoteFromDisk(
  ws: string,
  id: string,
): Promise<{ markdown: string; frontmatter: string } | null> {
  try {
    const workspace = workspaceOf(ws);
    if (!workspace) return null;
    const exists = await invoke('check_naked_path_file_exists', {
      path: absolutePath(workspace.path, id),
    });
    if (!exists) return { markdown: '', frontmatter: '' };
    const [content, { frontmatter }] = await invoke('read_and_extract', {
      id,
      baseDir: workspace.path,
      customExtensions: workspace.customExtensions,
    });
    return { markdown: content.markdown ?? '', frontmatter: frontmatter ?? '' };
  } catch {
    return null;
  }
}

/**
 * Checks an open note against the disk: when the file's fingerprint is not
 * its `ts` row's, the note is read, its rows stored and its text offered to
 * the cache. A vanished note is left to the watcher and the resyncs.
 */
export async function refreshOpenNote(ws: string, id: string): Promise<void> {
  const workspace = workspaceOf(ws);
  if (!workspace) return;
  const [fingerprint, rows] = await Promise.all([
    invoke('note_file_fingerprint', { id, baseDir: workspace.path }),
    readNoteRows(id, ws),
  ]);
  if (!fingerprint || fingerprintMatches(fingerprint, rows.ts)) return;
  const [content, { frontmatter }, ts] = await invoke('read_and_extract', {
    id,
    baseDir: workspace.path,
    customExtensions: workspace.customExtensions,
  });
  await saveNoteData(noteRowsOf(id, content, frontmatter, ts), ws);
  offerNoteText(ws, id, content.markdown ?? '');
}

/** The notes of the workspace whose text the cache holds. */
export function cachedNoteIds(ws: string): string[] {
  const client = queryClient();
  if (!client) return [];
  return client
    .getQueryCache()
    .findAll({ queryKey: ['fileContent', ws] })
    .map((query) => query.queryKey[2])
    .filter((id): id is string => typeof id === 'string');
}
