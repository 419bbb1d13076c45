// The window's workspace databases: one object per workspace UUID, reused,
// and only the current workspace's kept open.
import { fingerprintUpdate } from './records';
import type { MetadataRecord } from './records';
import { CURRENT_VERSION, WorkspaceDatabase, declareSchema } from './schema';

const databases = new Map<string, WorkspaceDatabase>();
let current: string | null = null;

export class DatabaseError extends Error {
  constructor(message: string, options?: ErrorOptions) {
    super(message, options);
    this.name = 'DatabaseError';
  }
}

/**
 * The browser's IndexedDB, except that a database is never opened at "any
 * version". Dexie falls back to that when the stored database is newer than
 * the chain, and then patches the stored schema to its own idea of it; asking
 * for version 1 instead fails with the same VersionError and changes nothing.
 */
function refusingLaterBuilds(factory: IDBFactory): IDBFactory {
  return {
    open: (name: string, version?: number) => factory.open(name, version ?? 1),
    deleteDatabase: (name: string) => factory.deleteDatabase(name),
    databases: () => factory.databases(),
    cmp: (a: unknown, b: unknown) => factory.cmp(a, b),
  };
}

class ChainDatabase extends WorkspaceDatabase {
  override open(): ReturnType<WorkspaceDatabase['open']> {
    return super.open().catch((error: unknown) => {
      const name = (error as { name?: string; inner?: { name?: string } } | null)?.name;
      const inner = (error as { inner?: { name?: string } } | null)?.inner?.name;
      if (name === 'VersionError' || inner === 'VersionError') {
        throw new DatabaseError(
          `Database for workspace ${this.name} was written by a later version of Vellaris`,
          { cause: error },
        );
      }
      throw error;
    }) as ReturnType<WorkspaceDatabase['open']>;
  }
}

/** A database object with the whole chain (tests stop it early) and the `metadata` updating rule. */
export function createWorkspaceDatabase(uuid: string, upTo = CURRENT_VERSION): WorkspaceDatabase {
  const db = new ChainDatabase(uuid, { indexedDB: refusingLaterBuilds(globalThis.indexedDB) });
  declareSchema(db, upTo);
  db.metadata.hook('updating', (changes, _key, stored) =>
    fingerprintUpdate(changes as Record<string, unknown>, stored as Partial<MetadataRecord>),
  );
  return db;
}

/** The workspace's database object, created on first use. */
export function workspaceDatabase(uuid: string): WorkspaceDatabase {
  const known = databases.get(uuid);
  if (known) return known;
  try {
    const db = createWorkspaceDatabase(uuid);
    databases.set(uuid, db);
    return db;
  } catch (cause) {
    databases.delete(uuid);
    throw new DatabaseError(`Database initialization failed for workspace: ${uuid}`, { cause });
  }
}

/** The workspace the window works in now, if any. */
export function currentDatabaseWorkspace(): string | null {
  return current;
}

/** Makes `uuid` the window's workspace: the other workspaces' databases close. */
export function switchDatabaseWorkspace(uuid: string | null): WorkspaceDatabase | null {
  current = uuid;
  for (const [other, db] of databases) {
    if (other === uuid) continue;
    db.close();
    databases.delete(other);
  }
  return uuid ? workspaceDatabase(uuid) : null;
}

/** The given workspace's database, else the current one's. */
export function databaseOf(uuid?: string): WorkspaceDatabase {
  const wanted = uuid ?? current;
  if (!wanted) throw new DatabaseError('Workspace is required');
  return workspaceDatabase(wanted);
}

/** Closes and forgets the workspace's database object (its data stays). */
export function dropDatabaseObject(uuid: string): void {
  databases.get(uuid)?.close();
  databases.delete(uuid);
}
