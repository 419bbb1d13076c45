// The workspace database's tables and their version chain. Each version
// re-declares only the tables it changes; the data that moved to the back end
// left through the removals at 28, 30 and 40.
import { createId } from '@paralleldrive/cuid2';
import Dexie from 'dexie';
import type { Table, Transaction } from 'dexie';

import type {
  EditorStateRecord,
  FileRecord,
  MetadataRecord,
  RecentRecord,
  TimestampRecord,
} from './records';

export const FIRST_VERSION = 17;
export const CURRENT_VERSION = 40;

type AnyRecord = Record<string, unknown>;

/** One workspace's database; the inner fields of tabs, panes, layouts, views and note types belong to their screens. */
export class WorkspaceDatabase extends Dexie {
  declare recents: Table<RecentRecord, string>;
  declare file: Table<FileRecord, string>;
  declare metadata: Table<MetadataRecord, string>;
  declare ts: Table<TimestampRecord, string>;
  declare chat: Table<AnyRecord, string>;
  declare ask: Table<AnyRecord, string>;
  declare tabs: Table<AnyRecord, number>;
  declare panes: Table<AnyRecord, number | string>;
  declare workspaceLayouts: Table<AnyRecord, number>;
  declare views: Table<AnyRecord, string>;
  declare noteTypes: Table<AnyRecord, string>;
  declare editorState: Table<EditorStateRecord, string>;
}

const isObject = (value: unknown): value is AnyRecord =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isString = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number';

/** The category of a note id by where it lies (ids use "/"). */
export function categoryOfPath(path: string): string {
  if (path.startsWith('Daily/Weekly/')) return 'weekly';
  if (path.startsWith('Daily/')) return 'daily';
  if (path.startsWith('.templates')) return 'templates';
  if (path.startsWith('.files/')) return 'files';
  if (path.startsWith('.vellaris/inbox')) return 'inbox';
  return 'notes';
}

function hasFullChatShape(record: AnyRecord): boolean {
  const { messages } = record;
  return (
    isString(record.id) &&
    isString(record.title) &&
    isNumber(record.created) &&
    Array.isArray(messages) &&
    messages.every(
      (message) =>
        isObject(message) &&
        isString(message.id) &&
        isObject(message.model) &&
        isString(message.model.provider) &&
        isString(message.model.id) &&
        isObject(message.query) &&
        isString(message.query.content) &&
        isNumber(message.query.ts) &&
        isObject(message.response) &&
        isString(message.response.content) &&
        isNumber(message.response.ts),
    )
  );
}

/** A legacy chat message with every missing or ill-typed field filled. */
function reshapedMessage(value: unknown, now: number): AnyRecord {
  const message = isObject(value) ? value : {};
  const model = isObject(message.model) ? message.model : {};
  const query = isObject(message.query) ? message.query : {};
  const response = isObject(message.response) ? message.response : {};
  return {
    ...message,
    id: isString(message.id) ? message.id : createId(),
    model: {
      ...model,
      provider: isString(model.provider) ? model.provider : 'openai',
      id: isString(model.id) ? model.id : 'gpt-4o-mini',
    },
    query: {
      contexts: [],
      ...query,
      content: isString(query.content) ? query.content : '',
      ts: isNumber(query.ts) ? query.ts : now,
    },
    response: {
      referenceIds: [],
      ...response,
      content: isString(response.content) ? response.content : '',
      ts: isNumber(response.ts) ? response.ts : now,
    },
    error: 'error' in message ? message.error : null,
    isLoading: typeof message.isLoading === 'boolean' ? message.isLoading : false,
  };
}

/** A legacy chat record in the full shape, keeping what it has. */
export function reshapedChat(record: AnyRecord, now: number): AnyRecord {
  return {
    ...record,
    id: isString(record.id) ? record.id : createId(),
    title: isString(record.title) ? record.title : 'Migrated Chat',
    created: isNumber(record.created) ? record.created : now,
    messages: Array.isArray(record.messages)
      ? record.messages.map((message) => reshapedMessage(message, now))
      : [],
  };
}

async function reshapeChats(tx: Transaction): Promise<void> {
  const now = Date.now();
  const table = tx.table('chat');
  const stale = (await table.toArray()).filter((record) => !hasFullChatShape(record));
  for (const record of stale) {
    const next = reshapedChat(record, now);
    // A new id means a new key: the old row goes.
    if (next.id !== record.id) await table.delete(record.id as string);
    await table.put(next);
  }
}

function splitAskMessage(value: unknown, noteId: string): unknown {
  if (!isObject(value)) return value;
  const message: AnyRecord = { ...value };
  if (isObject(message.context) && !('file' in message.context)) {
    message.context = {
      ...message.context,
      file: { id: noteId, category: categoryOfPath(noteId) },
    };
  }
  const response = message.response;
  if (isObject(response) && isObject(response.metadata) && 'streaming' in response.metadata) {
    const streaming = isObject(response.metadata.streaming) ? response.metadata.streaming : {};
    message.response = {
      ...response,
      metadata: {
        ...response.metadata,
        streaming: {
          loading: false,
          responseTime: 'responseTime' in streaming ? streaming.responseTime : '',
          chunks: 'chunks' in streaming ? streaming.chunks : [],
        },
      },
    };
  }
  return message;
}

/** One note's old ask record as one new record per conversation. */
export function splitAsk(record: AnyRecord, now: number): AnyRecord[] {
  const noteId = String(record.id);
  return (record.chat as unknown[]).filter(isObject).map((conversation) => ({
    id: createId(),
    messages: Array.isArray(conversation.messages)
      ? conversation.messages.map((message) => splitAskMessage(message, noteId))
      : [],
    created: isNumber(conversation.created) ? conversation.created : now,
    title: isString(conversation.title) ? conversation.title : 'Untitled Chat',
  }));
}

async function splitAsks(tx: Transaction): Promise<void> {
  const now = Date.now();
  const table = tx.table('ask');
  // Only the old per-note form is converted; anything else is left for the hand-over.
  const old = (await table.toArray()).filter((record) => Array.isArray(record.chat));
  await table.bulkAdd(old.flatMap((record) => splitAsk(record, now)));
  await table.bulkDelete(old.map((record) => record.id as string));
}

async function orderViews(tx: Transaction): Promise<void> {
  const table = tx.table('views');
  const views = (await table.toArray()) as AnyRecord[];
  const modified = (view: AnyRecord) => Number(view.modified) || 0;
  views.sort((a, b) => modified(b) - modified(a));
  await table.bulkPut(views.map((view, order) => ({ ...view, order })));
}

/** The largest usable inbox number among the inbox notes' stored frontmatter, else 0. */
export async function maxInboxNumberOf(tx: Transaction): Promise<number> {
  const inboxIds = (await tx
    .table('file')
    .where('[category+file_type]')
    .equals(['inbox', 'file'])
    .primaryKeys()) as string[];
  const rows = (await tx.table('frontmatter').bulkGet(inboxIds)) as (AnyRecord | undefined)[];
  let max = 0;
  for (const row of rows) {
    if (!row) continue;
    const data = isObject(row.data) ? row.data : row;
    const value = Number(data.inbox_number);
    if (Number.isFinite(value) && value >= 1) max = Math.max(max, Math.floor(value));
  }
  return max;
}

type Step = { stores: Record<string, string | null>; upgrade?: (tx: Transaction) => Promise<void> };

const CHAIN: Record<number, Step> = {
  17: {
    stores: {
      recents: '&id, category, order',
      file: '&id, name, file_type, category, [category+file_type]',
      metadata: '&id, category, tags',
      ts: '&id, modified, created',
      frontmatter: '&id',
      ask: '&id',
      chat: '&id, created',
    },
  },
  18: { stores: {}, upgrade: reshapeChats },
  19: { stores: {}, upgrade: splitAsks },
  20: {
    stores: {
      tabs: '++id, fileId, paneId, workspaceId, [workspaceId+paneId+order], [workspaceId+fileId]',
      panes: '++id, workspaceId, parentId, [workspaceId+parentId]',
      workspaceLayouts: '++id, workspaceId',
    },
  },
  21: {
    stores: {
      file: '&id, name, file_type, category, [category+file_type], [category+name]',
      ts: '&id, modified, created, [modified+created]',
      tabs: '++id, fileId, paneId, workspaceId, [workspaceId+paneId+order], [workspaceId+fileId], [workspaceId+activeTabId]',
      panes: '++id, workspaceId, parentId, [workspaceId+parentId], [workspaceId+type]',
    },
  },
  22: { stores: { folderConfig: '&id, config' } },
  23: { stores: { properties: '&id, type' } },
  24: {
    stores: {
      views: '&id, name, created, modified, lastAccessed',
      viewCache: '&viewId, timestamp',
    },
  },
  25: { stores: { views: '&id, name, created, modified' } },
  26: { stores: { views: '&id, name, created, modified, order' }, upgrade: orderViews },
  27: {
    stores: { recents: '&id, category, order, contentType' },
    upgrade: (tx) =>
      tx
        .table('recents')
        .toCollection()
        .modify((recent: AnyRecord) => {
          recent.contentType = 'file';
        })
        .then(() => undefined),
  },
  28: { stores: { viewCache: null } },
  29: { stores: { content_stats: '&id, word_count, char_count, line_count, reading_time_secs' } },
  30: { stores: { embeddings: null, embeddingErrors: '&id, updatedAt' } },
  31: { stores: { editorState: '&id' } },
  32: { stores: { metadata: '&id, category, tags, *linked' } },
  33: { stores: { noteTypes: '&id, name, created, modified, order' } },
  34: {
    stores: { inboxState: '&id' },
    upgrade: async (tx) => {
      await tx
        .table('inboxState')
        .put({ id: 'sequence', maxInboxNumber: await maxInboxNumberOf(tx) });
    },
  },
  35: { stores: { inlineRewrites: '&id, fileId, createdAt' } },
  36: { stores: { metadata: '&id, category, *tags, *linked' } },
  37: { stores: {}, upgrade: (tx) => tx.table('metadata').clear() },
  38: { stores: {}, upgrade: (tx) => tx.table('content_stats').clear() },
  39: {
    stores: { properties: '&id, type, *values' },
    upgrade: async (tx) => {
      // The back end fills these caches again on the next sync.
      await tx.table('frontmatter').clear();
      await tx.table('properties').clear();
    },
  },
  40: {
    stores: {
      frontmatter: null,
      content_stats: null,
      properties: null,
      folderConfig: null,
      embeddingErrors: null,
      inboxState: null,
      inlineRewrites: null,
      agentChanges: null,
    },
  },
};

/**
 * Declares the chain on `db` from its first version up to `upTo` (tests stop
 * it early). Dexie parses every declared version again on each declaration,
 * which cost a window's start tens of milliseconds: a version without an
 * upgrade is folded into the next declared one (Dexie upgrades from the
 * installed schema, so a database at a folded version still takes each
 * later step), and only the versions with an upgrade and the last are declared.
 */
export function declareSchema(db: Dexie, upTo: number = CURRENT_VERSION): void {
  let stores: Record<string, string | null> = {};
  for (let version = FIRST_VERSION; version <= upTo; version += 1) {
    const step = CHAIN[version]!;
    stores = { ...stores, ...step.stores };
    if (!step.upgrade && version < upTo) continue;
    const declared = db.version(version).stores(stores);
    if (step.upgrade) declared.upgrade(step.upgrade);
    stores = {};
  }
}
