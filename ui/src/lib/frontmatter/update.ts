// Frontmatter writes, one note at a time: each update waits for the one
// before it, so two quick property edits both land (the second merges over
// the first). The editor's body saves wait for them too.
import { invoke } from '@/host';
import { workspaceDatabase } from '@/lib/db';
import { bodyAfterFrontmatter, saveNote } from '@/lib/files';
import type { SaveNoteOptions, SavedNote } from '@/lib/files';

import { rememberFrontmatter } from './noteFrontmatter';
import { dumpFrontmatter, loadFrontmatter } from './yaml';
import type { FrontmatterData } from './yaml';

export type SaveFunction = (
  id: string,
  markdown: string,
  options: SaveNoteOptions,
) => Promise<SavedNote | undefined>;

export interface FrontmatterUpdate {
  workspaceId: string;
  noteId: string;
  workspacePath: string;
  customExtensions: string[];
  data: FrontmatterData;
  /** Writes `data` as the whole frontmatter instead of merging it over the note's. */
  replace?: boolean;
  /** Sets only the keys the note lacks (a template's under the note's own). */
  under?: boolean;
  /** The body to write; read from the file when not given. */
  body?: string;
  /** Creates the file; when not given, it is created when the database does not hold the note. */
  createOnSave?: boolean;
  save?: SaveFunction;
}

const chains = new Map<string, Promise<unknown>>();
const keyOf = (ws: string, noteId: string) => `${ws}\u0000${noteId}`;

async function inDatabase(ws: string, noteId: string): Promise<boolean> {
  try {
    return (await workspaceDatabase(ws).file.get(noteId)) !== undefined;
  } catch {
    return false;
  }
}

async function readNote(
  update: FrontmatterUpdate,
): Promise<{ markdown: string; frontmatter: string } | null> {
  try {
    const [content, { frontmatter }] = await invoke('read_and_extract', {
      id: update.noteId,
      baseDir: update.workspacePath,
      customExtensions: update.customExtensions,
    });
    const body = bodyAfterFrontmatter(frontmatter, content.markdown ?? '');
    return { markdown: body, frontmatter: frontmatter ?? '' };
  } catch (error) {
    const exists = await invoke('check_naked_path_file_exists', {
      path: `${update.workspacePath.replace(/\/+$/, '')}/${update.noteId}`,
    }).catch(() => true);
    // A note that is not there yet has nothing to keep; one that failed to read has.
    if (exists) throw error;
    return null;
  }
}

async function write(update: FrontmatterUpdate): Promise<void> {
  const [known, note] = await Promise.all([
    inDatabase(update.workspaceId, update.noteId),
    readNote(update),
  ]);
  const current = note?.frontmatter ?? '';
  let data: FrontmatterData;
  if (update.replace) {
    data = update.data;
  } else {
    // A block that does not parse is the user's to mend: merging over it
    // would replace it whole with the new keys, so nothing is written.
    const own = loadFrontmatter(current);
    data = update.under
      ? {
          ...own,
          ...Object.fromEntries(Object.entries(update.data).filter(([key]) => !(key in own))),
        }
      : { ...own, ...update.data };
  }
  const yaml = dumpFrontmatter(data);
  const body = update.body ?? note?.markdown ?? '';
  const save = update.save ?? saveNote;
  const saved = await save(update.noteId, body, {
    frontmatter: yaml,
    addFileRow: update.createOnSave ?? !known,
    throwErrors: true,
  });
  rememberFrontmatter(update.workspaceId, update.noteId, saved?.frontmatter ?? yaml);
}

/** Writes the note's frontmatter after every earlier update of that note settled. */
export function updateFrontmatter(update: FrontmatterUpdate): Promise<void> {
  const key = keyOf(update.workspaceId, update.noteId);
  const previous = chains.get(key) ?? Promise.resolve();
  const next = previous.catch(() => undefined).then(() => write(update));
  const settled = next.catch(() => undefined);
  chains.set(key, settled);
  void settled.then(() => {
    if (chains.get(key) === settled) chains.delete(key);
  });
  return next;
}

export function isFrontmatterWritePending(ws: string, noteId: string): boolean {
  return chains.has(keyOf(ws, noteId));
}

/** Settles once no frontmatter update of the note is waiting or running. */
export async function waitForFrontmatterWrites(ws: string, noteId: string): Promise<void> {
  const key = keyOf(ws, noteId);
  for (let chain = chains.get(key); chain; chain = chains.get(key)) {
    await chain;
    if (chains.get(key) === chain) return;
  }
}
