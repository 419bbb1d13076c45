// The file service's operations on notes and folders. Each shows its own
// failure notice and answers `{ ok: false, error }` instead of throwing;
// a failure leaves the database rows as they were.
import { invoke } from '@/host';
import type { EntryAndTimestamps, FileEntry } from '@/host';
import {
  databaseOf,
  deleteFile as deleteFileRows,
  deleteFolder as deleteFolderRows,
  importFileData,
  putFile,
  putTimestamps,
  renameFile as renameFileRows,
  renameFolder as renameFolderRows,
  saveNoteData,
  syncTimestamps,
} from '@/lib/db';
import type { MetadataRecord } from '@/lib/db';
import { SHOW_DELETE_ENTITY_DIALOG } from '@/lib/store/commandActions';

import { cachedIdsBelow, dropCachedContent, moveCachedContent } from './contentCache';
import {
  SEPARATOR,
  absolutePath,
  isSameOrInside,
  lastSegment,
  noteLinkForm,
  withLastSegment,
  withoutMd,
} from './paths';
import { filePorts } from './ports';
import { noteDataOf, updateReferences } from './save';
import { newNoteFileName, newNoteFolder, predefinedNoteId } from './settings';
import { FileServiceError, currentFileWorkspace, errorText } from './workspace';
import type { FileWorkspace } from './workspace';

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

export const MOVE_INTO_OWN_CHILD = 'Cannot move a folder into its own child folder';

/** Runs `work`; a failure becomes the notice `prefix` + its text, and the answer. */
async function attempt<T>(
  prefix: string,
  work: (ws: FileWorkspace) => Promise<T>,
): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await work(currentFileWorkspace()) };
  } catch (error) {
    const text = `${prefix}${errorText(error)}`;
    filePorts().notices.error(text);
    return { ok: false, error: text };
  }
}

const emptyNote = (entry: FileEntry, category = entry.category): MetadataRecord => ({
  id: entry.id,
  category,
});

const openNew = (ws: FileWorkspace, entry: FileEntry) =>
  filePorts()
    .tabs.openNote(ws.uuid, {
      fileId: entry.id,
      category: entry.category,
      title: withoutMd(entry.name),
      isNew: true,
    })
    .catch(() => undefined);

export interface CreateNoteOptions {
  /** The folder (relative id) the note was asked for in; the workspace top when none. */
  folder?: string;
  /** Puts the note in `folder` even when a default note folder is set. */
  inThisFolder?: boolean;
  now?: Date;
  /** Opens the note in a tab (the default); off for a caller that fills it first. */
  open?: boolean;
}

export function createNote(options: CreateNoteOptions = {}): Promise<Outcome<FileEntry>> {
  return attempt('Failed to create note - ', async (ws) => {
    const folder = newNoteFolder(ws.settings, options.folder, options.inThisFolder ?? false);
    const fileName = newNoteFileName(ws.settings, options.now ?? new Date());
    const args: { path: string; baseDir: string; fileName?: string } = {
      path: absolutePath(ws.path, folder),
      baseDir: ws.path,
    };
    if (fileName !== undefined) args.fileName = fileName;
    const [entry] = await invoke('create_untitled', args);
    await putFile(entry, ws.uuid);
    if (options.open !== false) await openNew(ws, entry);
    return entry;
  });
}

export function createTemplate(): Promise<Outcome<FileEntry>> {
  return attempt('Failed to create template - ', async (ws) => {
    const [entry, ts] = await invoke('create_template', { path: ws.path });
    await importFileData(
      {
        file: entry,
        metadata: emptyNote(entry, 'templates'),
        ts,
        frontmatter: { id: entry.id, data: {} },
      },
      ws.uuid,
    );
    await openNew(ws, entry);
    return entry;
  });
}

/** A new folder in `parent` (the workspace top when none), then its name is put into editing. */
export function createFolder(parent?: string): Promise<Outcome<FileEntry>> {
  return attempt('Failed to create folder - ', async (ws) => {
    const [entry, ts] = await invoke('create_new_folder', {
      path: absolutePath(ws.path, parent ?? ''),
      baseDir: ws.path,
    });
    await storeEntry(ws, entry, ts);
    filePorts().startFolderRename(entry.id);
    return entry;
  });
}

async function storeEntry(ws: FileWorkspace, entry: FileEntry, ts: EntryAndTimestamps[1]) {
  const db = databaseOf(ws.uuid);
  await db.transaction('rw', db.file, db.ts, async () => {
    await db.file.put(entry);
    await db.ts.put(ts);
  });
}

/** Makes the folder `id` (and its missing parents); failures are the caller's to show. */
export async function createFolderWithPath(id: string): Promise<FileEntry> {
  const ws = currentFileWorkspace();
  const [entry, ts] = await invoke('create_folder_with_path', { id, baseDir: ws.path });
  await storeEntry(ws, entry, ts);
  return entry;
}

/** An empty note exactly at `id`; a bare name goes into the default note folder. */
export function createNoteByName(id: string): Promise<Outcome<EntryAndTimestamps>> {
  return attempt('Failed to create file - ', async (ws) => {
    const [entry, ts] = await invoke('create_predefined_note', {
      id: predefinedNoteId(id, ws.settings),
      baseDir: ws.path,
    });
    await importFileData(
      { file: entry, metadata: emptyNote(entry), ts, frontmatter: { id: entry.id, data: {} } },
      ws.uuid,
    );
    return [entry, ts];
  });
}

/** A note at `id` holding `markdown` (the whole file text). */
export function createNoteWithContent(
  id: string,
  markdown: string,
): Promise<Outcome<EntryAndTimestamps>> {
  return attempt('Failed to create file - ', async (ws) => {
    const [entry, ts, content, { frontmatter }] = await invoke('create_note_with_content', {
      id,
      baseDir: ws.path,
      markdown,
      customExtensions: ws.settings.allowedExternalFileExtensions,
    });
    await importFileData(
      { ...noteDataOf(entry.id, content, frontmatter, ts), file: entry },
      ws.uuid,
    );
    return [entry, ts];
  });
}

/** Re-reads notes and stores their rows; a note that cannot be read is left as it is. */
async function reExtract(ws: FileWorkspace, ids: readonly string[]): Promise<void> {
  const queue = ids.filter((id) => id.endsWith('.md'));
  const worker = async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
      try {
        const [content, { frontmatter }, ts] = await invoke('read_and_extract', {
          id,
          baseDir: ws.path,
          customExtensions: ws.settings.allowedExternalFileExtensions,
        });
        await saveNoteData(noteDataOf(id, content, frontmatter, ts), ws.uuid);
      } catch {
        // The watcher's resynchronisation brings it in later.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, queue.length) }, worker));
}

/** Rewrites links to a moved note or folder, found by the old link's start. */
function rewriteLinks(oldId: string, newId: string, folder: boolean, signal?: AbortSignal) {
  const from = `[[${noteLinkForm(oldId)}`;
  const to = `[[${noteLinkForm(newId)}`;
  return folder
    ? updateReferences(from, to, { signal, query: from })
    : updateReferences(`${from}]]`, `${to}]]`, { signal, query: from });
}

/** The ids stored below a folder (not the folder itself). */
async function idsBelow(ws: FileWorkspace, folder: string): Promise<string[]> {
  const keys = await databaseOf(ws.uuid)
    .file.where('id')
    .startsWith(folder + SEPARATOR)
    .primaryKeys();
  return [...new Set([...keys.map(String), ...cachedIdsBelow(ws.uuid, folder)])].filter(
    (id) => id !== folder,
  );
}

/** Renames a note to `newName` (with `.md`); the same name changes nothing. */
export function renameFile(id: string, newName: string): Promise<Outcome<FileEntry | null>> {
  return attempt('Failed to rename file - ', async (ws) => {
    const newId = withLastSegment(id, newName);
    if (newId === id) return null;
    await filePorts().flushPendingSaves([id]);
    const entry = await invoke('rename_file', { id, newId, baseDir: ws.path });
    await afterFileMoved(ws, id, entry.id);
    await rewriteLinks(id, entry.id, false);
    await reExtract(ws, [entry.id]);
    return entry;
  });
}

async function afterFileMoved(ws: FileWorkspace, oldId: string, newId: string) {
  moveCachedContent(ws.uuid, [[oldId, newId]]);
  await renameFileRows(oldId, newId, ws.uuid);
  await filePorts()
    .tabs.renameFile(ws.uuid, oldId, newId)
    .catch(() => undefined);
}

async function afterFolderMoved(
  ws: FileWorkspace,
  oldId: string,
  newId: string,
  below: readonly string[],
) {
  moveCachedContent(
    ws.uuid,
    below.map((id) => [id, newId + id.slice(oldId.length)]),
  );
  await renameFolderRows(oldId, newId, ws.uuid);
  await filePorts()
    .tabs.renameFolder(ws.uuid, oldId, newId)
    .catch(() => undefined);
}

export function renameFolder(
  id: string,
  newName: string,
): Promise<Outcome<EntryAndTimestamps | null>> {
  return attempt('Failed to rename folder - ', async (ws) => {
    const newId = withLastSegment(id, newName);
    if (newId === id) return null;
    const below = await idsBelow(ws, id);
    await filePorts().flushPendingSaves(below);
    const [entry, ts] = await invoke('rename_folder', { id, newId, baseDir: ws.path });
    await afterFolderMoved(ws, id, entry.id, below);
    await rewriteLinks(id, entry.id, true);
    await reExtract(
      ws,
      below.map((each) => entry.id + each.slice(id.length)),
    );
    await putTimestamps(ts, ws.uuid);
    return [entry, ts];
  });
}

export interface MoveOptions {
  signal?: AbortSignal;
}

/** Moves a note into folder `target` (the empty text for the workspace top). */
export function moveFile(
  source: string,
  target: string,
  options: MoveOptions = {},
): Promise<Outcome<EntryAndTimestamps | null>> {
  return attempt('Failed to move file - ', async (ws) => {
    if (options.signal?.aborted) return null;
    await filePorts().flushPendingSaves([source]);
    const [entry, ts] = await invoke('move_file', { source, target, baseDir: ws.path });
    await afterFileMoved(ws, source, entry.id);
    await putTimestamps(ts, ws.uuid);
    if (!options.signal?.aborted) await rewriteLinks(source, entry.id, false, options.signal);
    return [entry, ts];
  });
}

/** Moves a folder into `target`; never into itself or anything below it. */
export function moveFolder(
  source: string,
  target: string,
  options: MoveOptions = {},
): Promise<Outcome<EntryAndTimestamps | null>> {
  if (isSameOrInside(target, source)) {
    filePorts().notices.error(MOVE_INTO_OWN_CHILD);
    return Promise.resolve({ ok: false, error: MOVE_INTO_OWN_CHILD });
  }
  return attempt('Failed to move folder - ', async (ws) => {
    if (options.signal?.aborted) return null;
    const below = await idsBelow(ws, source);
    await filePorts().flushPendingSaves(below);
    const [entry, ts] = await invoke('move_folder', { source, target, baseDir: ws.path });
    await afterFolderMoved(ws, source, entry.id, below);
    if (!options.signal?.aborted) await rewriteLinks(source, entry.id, true, options.signal);
    await putTimestamps(ts, ws.uuid);
    return [entry, ts];
  });
}

export function duplicateFile(id: string): Promise<Outcome<EntryAndTimestamps>> {
  return attempt('Failed to duplicate file - ', async (ws) => {
    await filePorts().flushPendingSaves([id]);
    const [entry, ts] = await invoke('duplicate_file', { id, baseDir: ws.path });
    const source = await databaseOf(ws.uuid).metadata.get(id);
    const metadata: MetadataRecord = source
      ? { ...source, id: entry.id, category: entry.category }
      : emptyNote(entry);
    delete metadata.contentFingerprint;
    await importFileData(
      { file: entry, metadata, ts, frontmatter: { id: entry.id, data: {} } },
      ws.uuid,
    );
    await openNew(ws, entry);
    return [entry, ts];
  });
}

export function duplicateFolder(id: string): Promise<Outcome<FileEntry[]>> {
  return attempt('Failed to duplicate folder - ', async (ws) => {
    await filePorts().flushPendingSaves(await idsBelow(ws, id));
    const [entries, stamps] = await invoke('duplicate_folder', { id, baseDir: ws.path });
    const kept = entries.filter(
      (entry) => entry.file_type === 'directory' || entry.id.endsWith('.md'),
    );
    const keptIds = new Set(kept.map((entry) => entry.id));
    const db = databaseOf(ws.uuid);
    await db.file.bulkPut(kept);
    await syncTimestamps(
      stamps.filter((ts) => keptIds.has(ts.id)),
      ws.uuid,
    );
    await reExtract(
      ws,
      kept.map((entry) => entry.id),
    );
    return entries;
  });
}

/** True when the stored row, or else the id's shape, says `id` is a folder. */
export async function isFolder(id: string): Promise<boolean> {
  const ws = currentFileWorkspace();
  const row = await databaseOf(ws.uuid).file.get(id);
  if (row) return row.file_type === 'directory';
  return !lastSegment(id).includes('.');
}

/**
 * Deletes after the confirmation dialog, or at once when the workspace turned
 * the confirmation off.
 */
export async function requestDelete(id: string, isTemplate = false): Promise<Outcome<null> | null> {
  let confirm = true;
  try {
    confirm = currentFileWorkspace().settings.showConfirmationDelete;
  } catch {
    // No workspace: the dialog reports it when confirmed.
  }
  if (confirm) {
    filePorts().dispatch(SHOW_DELETE_ENTITY_DIALOG({ fileId: id, isTemplate }));
    return null;
  }
  return deleteEntity(id);
}

export function deleteFile(id: string): Promise<Outcome<null>> {
  return attempt('Failed to delete file - ', async (ws) => {
    await invoke('delete_file', { path: absolutePath(ws.path, id), id, baseDir: ws.path });
    await deleteFileRows(id, ws.uuid);
    dropCachedContent(ws.uuid, [id]);
    await filePorts()
      .tabs.closeFile(ws.uuid, id)
      .catch(() => undefined);
    return null;
  });
}

export function deleteFolder(id: string): Promise<Outcome<null>> {
  return attempt('Failed to delete folder - ', async (ws) => {
    if (!id) throw new FileServiceError('the workspace folder itself cannot be deleted');
    await invoke('delete_folder', {
      path: absolutePath(ws.path, id),
      id,
      baseDir: ws.path,
      requireEmpty: false,
    });
    const removed = await deleteFolderRows(id, ws.uuid);
    dropCachedContent(ws.uuid, [...removed, ...cachedIdsBelow(ws.uuid, id)]);
    await filePorts()
      .tabs.closeFolder(ws.uuid, id)
      .catch(() => undefined);
    return null;
  });
}

/** Deletes a note, template or folder, as the stored row says it is. */
export async function deleteEntity(id: string): Promise<Outcome<null>> {
  let folder: boolean;
  try {
    folder = await isFolder(id);
  } catch (error) {
    const text = `Failed to delete file - ${errorText(error)}`;
    filePorts().notices.error(text);
    return { ok: false, error: text };
  }
  return folder ? deleteFolder(id) : deleteFile(id);
}

async function importOutside(
  command: 'import_file_to_workspace' | 'import_media_to_workspace',
  filePath: string,
): Promise<FileEntry | undefined> {
  try {
    const ws = currentFileWorkspace();
    const entry = await invoke(command, { filePath, workspacePath: ws.path });
    await putFile(entry, ws.uuid);
    return entry;
  } catch {
    return undefined; // imports are silent
  }
}

/** Copies an outside file into `.files`; nothing is shown when it fails. */
export const importFile = (filePath: string) => importOutside('import_file_to_workspace', filePath);

/** Copies an outside image or video into `.attachments`; nothing is shown when it fails. */
export const importMedia = (filePath: string) =>
  importOutside('import_media_to_workspace', filePath);
