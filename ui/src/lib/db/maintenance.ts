// The cache upkeep of a workspace's database. Writes that touch several
// tables run in one read-write transaction over exactly those tables, so a
// reader never sees a file without its metadata and timestamps moved along.
import { currentDatabaseWorkspace, databaseOf } from './database';
import { fingerprintOf, recentOf } from './records';
import type {
  FileRecord,
  FrontmatterRecord,
  MetadataRecord,
  RecentContentType,
  TimestampRecord,
} from './records';
import { dbKeys, queryClient } from './queryClient';
import type { WorkspaceDatabase } from './schema';
import { moveFolderConfigRows } from './folderConfigs';

/** What the indexed-property layer hears of the cache's changes; it sets these once it loads. */
export interface IndexedPropertyHooks {
  announce(workspaceId: string, ids: string[]): void;
  frontmatter(workspaceId: string, frontmatter: FrontmatterRecord): void;
}

const NO_HOOKS: IndexedPropertyHooks = { announce: () => undefined, frontmatter: () => undefined };
let propertyHooks: IndexedPropertyHooks = NO_HOOKS;

export function setIndexedPropertyHooks(hooks: IndexedPropertyHooks | null): void {
  propertyHooks = hooks ?? NO_HOOKS;
}

const SEPARATOR = '/';

function target(ws?: string): { ws: string; db: WorkspaceDatabase } {
  const db = databaseOf(ws);
  return { ws: ws ?? (currentDatabaseWorkspace() as string), db };
}

const lastSegment = (id: string) => id.slice(id.lastIndexOf(SEPARATOR) + 1);

export async function putFile(row: FileRecord, ws?: string): Promise<void> {
  await target(ws).db.file.put(row);
}

/** Updates the row when the id exists (so the metadata rule applies), else inserts it. */
async function upsert<T extends { id: string }>(
  table: WorkspaceDatabase['metadata'] | WorkspaceDatabase['ts'],
  row: T,
): Promise<void> {
  await table.db.transaction('rw', table, async () => {
    const { id, ...changes } = row;
    const updated = await table.update(id, changes as never);
    if (updated === 0) await table.add(row as never);
  });
}

export async function putMetadata(row: MetadataRecord, ws?: string): Promise<void> {
  await upsert(target(ws).db.metadata, row);
}

export async function putTimestamps(row: TimestampRecord, ws?: string): Promise<void> {
  await upsert(target(ws).db.ts, row);
}

/** The metadata row with the fingerprint of `ts` when it carries content. */
function withFingerprint(metadata: MetadataRecord, ts: TimestampRecord): MetadataRecord {
  const row = { ...metadata };
  delete row.contentFingerprint;
  const fingerprint = typeof row.content === 'string' ? fingerprintOf(ts) : undefined;
  return fingerprint ? { ...row, contentFingerprint: fingerprint } : row;
}

/**
 * Replaces a metadata row whole. A put over an existing row passes through the
 * updating rule as a difference, which would drop a fingerprint that did not
 * change; the row given here is the truth, so it is written as new.
 */
async function replaceMetadata(db: WorkspaceDatabase, row: MetadataRecord): Promise<void> {
  await db.metadata.delete(row.id);
  await db.metadata.add(row);
}

export interface NoteData {
  ts: TimestampRecord;
  metadata: MetadataRecord;
  frontmatter: FrontmatterRecord;
}

export async function saveNoteData(note: NoteData, ws?: string): Promise<void> {
  const { ws: workspace, db } = target(ws);
  await db.transaction('rw', db.ts, db.metadata, async () => {
    await db.ts.put(note.ts);
    await replaceMetadata(db, withFingerprint(note.metadata, note.ts));
  });
  propertyHooks.frontmatter(workspace, note.frontmatter);
  propertyHooks.announce(workspace, [note.metadata.id]);
}

/** The span of `ids` in key order, or nothing for no ids. */
function spanOf(ids: readonly string[]): [string, string] | null {
  if (ids.length === 0) return null;
  let low = ids[0]!;
  let high = low;
  for (const id of ids) {
    if (id < low) low = id;
    if (id > high) high = id;
  }
  return [low, high];
}

/**
 * From this many ids on, rows are looked up with one read over the ids' span
 * (which may hold other rows too) instead of a request per id.
 */
const SPAN_READ_FROM = 500;

/** The range of keys from the first to the last of `ids`, in key order. */
const spanRange = (
  table: WorkspaceDatabase['ts'] | WorkspaceDatabase['metadata'],
  span: [string, string],
) => table.where('id').between(span[0], span[1], true, true);

/** Deletes the metadata rows of `ids`, only those that exist when there are many. */
async function deleteMetadata(db: WorkspaceDatabase, ids: readonly string[]): Promise<void> {
  const span = ids.length >= SPAN_READ_FROM ? spanOf(ids) : null;
  if (!span) {
    await db.metadata.bulkDelete([...ids]);
    return;
  }
  // A first read of a workspace finds none: a delete per id would cost as much as the adds.
  const stored = new Set(await spanRange(db.metadata, span).primaryKeys());
  await db.metadata.bulkDelete(ids.filter((id) => stored.has(id)));
}

/** The stored timestamps of `ids`. */
async function storedTimestamps(db: WorkspaceDatabase, ids: readonly string[]) {
  const span = ids.length >= SPAN_READ_FROM ? spanOf(ids) : null;
  const rows = span
    ? await spanRange(db.ts, span).toArray()
    : (await db.ts.bulkGet([...ids])).filter((row) => row !== undefined);
  return new Map(rows.map((row) => [row.id, row]));
}

/** Saves several notes' data in one transaction (a batch extraction). */
export async function saveNotesData(notes: readonly NoteData[], ws?: string): Promise<void> {
  if (notes.length === 0) return;
  const { ws: workspace, db } = target(ws);
  // In bulk: a full resync hands over thousands of notes at once.
  await db.transaction('rw', db.ts, db.metadata, async () => {
    await db.ts.bulkPut(notes.map((note) => note.ts));
    // Deleted, then added as new (see `replaceMetadata`): an add also skips
    // the read of the old rows that a put makes for the updating rule.
    const rows = new Map(notes.map((note) => [note.metadata.id, note]));
    await deleteMetadata(db, [...rows.keys()]);
    await db.metadata.bulkAdd(
      [...rows.values()].map((note) => withFingerprint(note.metadata, note.ts)),
    );
  });
  for (const note of notes) propertyHooks.frontmatter(workspace, note.frontmatter);
  propertyHooks.announce(
    workspace,
    notes.map((note) => note.metadata.id),
  );
}

/** A note's `ts`, `metadata` and `file` rows as one read saw them. */
export interface NoteRows {
  ts?: TimestampRecord;
  metadata?: MetadataRecord;
  file?: FileRecord;
}

export async function readNoteRows(id: string, ws?: string): Promise<NoteRows> {
  const { db } = target(ws);
  return db.transaction('r', db.ts, db.metadata, db.file, async () => {
    const [ts, metadata, file] = await Promise.all([
      db.ts.get(id),
      db.metadata.get(id),
      db.file.get(id),
    ]);
    return { ts, metadata, file };
  });
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  return (
    keysA.length === keysB.length &&
    keysA.every((key) =>
      sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
    )
  );
}

/**
 * Saves a note's data (its timestamps merged into the stored row) only while
 * its three rows are still exactly as `seen`: a save or a sync in between
 * knows better. Answers whether it wrote.
 */
export async function saveNoteDataIfUnchanged(
  note: NoteData,
  seen: NoteRows,
  ws?: string,
): Promise<boolean> {
  const { ws: workspace, db } = target(ws);
  const id = note.metadata.id;
  const written = await db.transaction('rw', db.ts, db.metadata, db.file, async () => {
    const now = await Promise.all([db.ts.get(id), db.metadata.get(id), db.file.get(id)]);
    if (
      !sameValue(now[0], seen.ts) ||
      !sameValue(now[1], seen.metadata) ||
      !sameValue(now[2], seen.file)
    ) {
      return false;
    }
    const ts = { ...seen.ts, ...note.ts };
    await db.ts.put(ts);
    await replaceMetadata(db, withFingerprint(note.metadata, ts));
    return true;
  });
  if (written) {
    propertyHooks.frontmatter(workspace, note.frontmatter);
    propertyHooks.announce(workspace, [id]);
  }
  return written;
}

export async function importFileData(
  note: NoteData & { file: FileRecord },
  ws?: string,
): Promise<void> {
  const { ws: workspace, db } = target(ws);
  await db.transaction('rw', db.file, db.metadata, db.ts, async () => {
    await db.file.put(note.file);
    await replaceMetadata(db, withFingerprint(note.metadata, note.ts));
    await db.ts.put(note.ts);
  });
  propertyHooks.frontmatter(workspace, note.frontmatter);
  propertyHooks.announce(workspace, [note.file.id]);
}

const MOVED_TABLES = ['file', 'metadata', 'ts', 'recents'] as const;
type Row = { id: string; name?: string };

/** Moves the rows of `pairs` (old id → new id) in the four tables; the caller holds the transaction. */
async function moveRows(
  db: WorkspaceDatabase,
  pairs: [string, string][],
  renamed: (row: Row, newId: string) => Row,
): Promise<void> {
  const oldIds = pairs.map(([oldId]) => oldId);
  for (const name of MOVED_TABLES) {
    const table = db.table<Row, string>(name);
    const rows = await table.bulkGet(oldIds);
    const moved = rows.flatMap((row, index) =>
      row
        ? [name === 'file' ? renamed(row, pairs[index]![1]) : { ...row, id: pairs[index]![1] }]
        : [],
    );
    await table.bulkDelete(oldIds.filter((_, index) => rows[index] !== undefined));
    await table.bulkPut(moved);
  }
}

export async function renameFile(oldId: string, newId: string, ws?: string): Promise<void> {
  if (oldId === newId) return;
  const { ws: workspace, db } = target(ws);
  await db.transaction('rw', db.file, db.metadata, db.ts, db.recents, () =>
    moveRows(db, [[oldId, newId]], (row, id) => ({ ...row, id, name: lastSegment(id) })),
  );
  propertyHooks.announce(workspace, [oldId, newId]);
}

/** True when `id` is the folder `folder` or lies below it. */
export const isSameOrInside = (id: string, folder: string) =>
  id === folder || id.startsWith(folder + SEPARATOR);

/** The folder's own row and every row below it, in one table. */
async function rowsOfFolder(db: WorkspaceDatabase, table: string, folder: string): Promise<Row[]> {
  const rows = db.table<Row, string>(table);
  const [own, below] = await Promise.all([
    rows.get(folder),
    rowsBelow(db, table, folder).toArray(),
  ]);
  return own ? [own, ...below] : below;
}

/** The rows below `folder` as one key range. */
const rowsBelow = (db: WorkspaceDatabase, table: string, folder: string) =>
  db
    .table<Row, string>(table)
    .where('id')
    .startsWith(folder + SEPARATOR);

/**
 * Deletes a folder's own row and the rows below it: one range delete, where a
 * delete per key costs a request per descendant.
 */
async function deleteFolderRows(db: WorkspaceDatabase, table: string, folder: string) {
  await Promise.all([db.table(table).delete(folder), rowsBelow(db, table, folder).delete()]);
}

export async function renameFolder(oldId: string, newId: string, ws?: string): Promise<void> {
  // A folder cannot move into itself; the file system refused it already.
  if (isSameOrInside(newId, oldId)) return;
  const { ws: workspace, db } = target(ws);
  const movedIds = await db.transaction('rw', db.file, db.metadata, db.ts, db.recents, async () => {
    const ids = new Set<string>();
    for (const name of MOVED_TABLES) {
      const rows = await rowsOfFolder(db, name, oldId);
      const moved = rows.map((row) => {
        const id = newId + row.id.slice(oldId.length);
        return name === 'file' && row.id === oldId
          ? { ...row, id, name: lastSegment(newId) }
          : { ...row, id };
      });
      if (rows.length === 0) continue;
      await deleteFolderRows(db, name, oldId);
      await db.table<Row, string>(name).bulkPut(moved);
      for (const row of rows) ids.add(row.id);
    }
    return [...ids];
  });
  await moveFolderConfigRows(workspace, oldId, newId);
  propertyHooks.announce(workspace, [
    ...movedIds,
    ...movedIds.map((id) => newId + id.slice(oldId.length)),
  ]);
}

async function deleteRows(db: WorkspaceDatabase, ids: string[]): Promise<void> {
  for (const name of MOVED_TABLES) await db.table(name).bulkDelete(ids);
}

export async function deleteFile(id: string, ws?: string): Promise<void> {
  const { ws: workspace, db } = target(ws);
  await db.transaction('rw', db.file, db.metadata, db.ts, db.recents, () => deleteRows(db, [id]));
  const client = queryClient();
  client?.setQueryData(dbKeys.metadataById(workspace, id), null);
  client?.removeQueries({
    queryKey: dbKeys.uniqueMarkdownMetadataByName(workspace, lastSegment(id)),
    exact: true,
  });
  propertyHooks.announce(workspace, [id]);
}

/** Deletes the folder and everything below it; answers the removed descendants' ids. */
export async function deleteFolder(id: string, ws?: string): Promise<string[]> {
  const { ws: workspace, db } = target(ws);
  const ids = await db.transaction('rw', db.file, db.metadata, db.ts, db.recents, async () => {
    const found = new Set<string>();
    for (const name of MOVED_TABLES) {
      const table = db.table<Row, string>(name);
      const keys = [
        ...(await table.where('id').equals(id).primaryKeys()),
        ...(await rowsBelow(db, name, id).primaryKeys()),
      ];
      if (keys.length > 0) await deleteFolderRows(db, name, id);
      for (const key of keys) found.add(key);
    }
    return [...found];
  });
  propertyHooks.announce(workspace, ids);
  return ids.filter((each) => each !== id);
}

const differs = (a: FileRecord, b: FileRecord) =>
  a.name !== b.name || a.file_type !== b.file_type || a.category !== b.category;

/** Brings one category's `file` rows in line with the listed entries. */
export async function syncCategoryFiles(
  category: string,
  entries: FileRecord[],
  ws?: string,
): Promise<{ changed: boolean; staleIds: string[] }> {
  const { db } = target(ws);
  return db.transaction('rw', db.file, db.metadata, db.ts, db.recents, async () => {
    const stored = await db.file.where('category').equals(category).toArray();
    const byId = new Map(stored.map((row) => [row.id, row]));
    const listed = new Set(entries.map((entry) => entry.id));
    const staleIds = stored.filter((row) => !listed.has(row.id)).map((row) => row.id);
    const changedEntries = entries.filter((entry) => {
      const old = byId.get(entry.id);
      return !old || differs(old, entry);
    });
    if (staleIds.length > 0) await deleteRows(db, staleIds);
    if (changedEntries.length > 0) await db.file.bulkPut(changedEntries);
    return { changed: staleIds.length > 0 || changedEntries.length > 0, staleIds };
  });
}

/** Puts the timestamps that are new or changed; answers their ids. */
export async function syncTimestamps(rows: TimestampRecord[], ws?: string): Promise<string[]> {
  const { db } = target(ws);
  return db.transaction('rw', db.ts, async () => {
    const stored = await storedTimestamps(
      db,
      rows.map((row) => row.id),
    );
    const changed = rows.filter((row) => {
      const old = stored.get(row.id);
      return !old || old.created !== row.created || old.modified !== row.modified;
    });
    await db.ts.bulkPut(changed);
    return changed.map((row) => row.id);
  });
}

export async function addRecentlyViewed(
  item: { contentType: RecentContentType; id: string; category?: string },
  ws?: string,
): Promise<void> {
  await target(ws).db.recents.put(
    recentOf(item.contentType, item.id, item.category ?? '', Date.now()),
  );
}

export async function clearRecentlyViewed(ws?: string): Promise<void> {
  await target(ws).db.recents.clear();
}

export async function clearFileTree(ws?: string): Promise<void> {
  const { db } = target(ws);
  await db.transaction('rw', db.file, db.metadata, db.ts, async () => {
    await Promise.all([db.file.clear(), db.metadata.clear(), db.ts.clear()]);
  });
}
