import 'fake-indexeddb/auto';

import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { MemoryHost, installHost } from '@/host';

import { chatHistory, chatHistoryRevision, listenToChatHistoryChanges } from './chatHistory';
import { createQueryClient } from './queryClient';
import { dropDatabaseObject, workspaceDatabase } from './database';
import { deleteAllDatabases, resetWorkspaceData } from './reset';

let ws: string;
let host: MemoryHost;

beforeEach(() => {
  ws = crypto.randomUUID();
  host = new MemoryHost();
  installHost(host.window('main'));
});

afterEach(async () => {
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

const ops = () =>
  host.callsOf('chat_history').map((call) => (call.args.request as { op: string }).op);

async function databaseNames(): Promise<string[]> {
  return (await indexedDB.databases()).map((info) => info.name ?? '');
}

describe('the legacy chat hand-over', () => {
  it('keeps the records when another window adds one meanwhile, and succeeds at the next operation', async () => {
    const db = workspaceDatabase(ws);
    await db.chat.put({ id: 'c1', title: 'One', created: 1, messages: [] });
    await db.ask.put({ id: 'a1', title: 'Ask', created: 1, messages: [] });
    let imports = 0;
    host.handle('chat_history', async (args) => {
      const request = args.request as { op: string; chat?: unknown[] };
      if (request.op === 'import_legacy') {
        imports += 1;
        // The first import races a write of another window.
        if (imports === 1) await db.chat.put({ id: 'c2', title: 'Two', created: 2, messages: [] });
        return null;
      }
      return request.op === 'list' ? [] : null;
    });

    await expect(chatHistory(ws, { op: 'list', kind: 'chat' })).rejects.toThrow(
      'Chat history changed during migration; source retained',
    );
    expect((await db.chat.toCollection().primaryKeys()).sort()).toEqual(['c1', 'c2']);
    expect(await db.ask.count()).toBe(1);
    expect(ops()).toEqual(['import_legacy']);

    await expect(chatHistory(ws, { op: 'list', kind: 'chat' })).resolves.toEqual([]);
    const sent = host.callsOf('chat_history')[1]!.args.request as { chat: { id: string }[] };
    expect(sent.chat.map((chat) => chat.id).sort()).toEqual(['c1', 'c2']);
    expect(await db.chat.count()).toBe(0);
    expect(await db.ask.count()).toBe(0);
    expect(ops()).toEqual(['import_legacy', 'import_legacy', 'migrate_ask_to_chat', 'list']);

    // Once handed over, later operations go straight through.
    await chatHistory(ws, { op: 'list', kind: 'ask' });
    expect(ops().slice(4)).toEqual(['list']);
  });

  it('fails without a workspace', async () => {
    await expect(chatHistory('', { op: 'list', kind: 'chat' })).rejects.toThrow(
      'Workspace is required',
    );
    expect(host.calls).toEqual([]);
  });
});

describe('chat-history change notices', () => {
  it("invalidate the kind's queries of that workspace and bump its revision", async () => {
    const client = createQueryClient();
    const other = crypto.randomUUID();
    for (const key of [
      ['chatTitles', ws],
      ['askChatById', ws, 'x'],
      ['chatTitles', other],
    ]) {
      client.setQueryData(key, 'cached');
    }
    listenToChatHistoryChanges();
    const invalid = () =>
      client
        .getQueryCache()
        .getAll()
        .filter((query) => query.state.isInvalidated)
        .map((query) => query.queryKey);

    await host
      .window('other')
      .emit('vellaris:chat-history-changed', { workspaceId: ws, kind: 'chat' });
    await vi.waitFor(() => expect(chatHistoryRevision(ws, 'chat')).toBe(1));
    expect(invalid()).toEqual([['chatTitles', ws]]);
    expect(chatHistoryRevision(ws, 'ask')).toBe(0);

    // A change this window makes counts at once.
    host.handle('chat_history', () => null);
    await chatHistory(ws, { op: 'delete', kind: 'ask', id: 'x' });
    expect(chatHistoryRevision(ws, 'ask')).toBe(1);
    expect(invalid()).toContainEqual(['askChatById', ws, 'x']);
    expect(invalid()).not.toContainEqual(['chatTitles', other]);
  });
});

describe('resetting a workspace', () => {
  it('runs the back end steps in order, then deletes the database; a failing step stops the rest', async () => {
    const db = workspaceDatabase(ws);
    await db.file.put({ id: 'a.md', name: 'a.md', file_type: 'file', category: 'notes' });
    let embeddingsFail = true;
    host
      .handle('chat_history', () => null)
      .handle('clear_workspace_embeddings', () => {
        if (embeddingsFail) throw 'embedding store is busy';
        return null;
      })
      .handle('clear_workspace_state', () => null);

    await expect(resetWorkspaceData(ws)).rejects.toThrow('embedding store is busy');
    expect(host.callsOf('clear_workspace_state')).toEqual([]);
    expect(await databaseNames()).toContain(ws);
    expect(await workspaceDatabase(ws).file.count()).toBe(1);

    embeddingsFail = false;
    await resetWorkspaceData(ws);
    expect(host.calls.map((call) => call.name).filter((name) => name !== 'chat_history')).toEqual([
      'clear_workspace_embeddings',
      'clear_workspace_embeddings',
      'clear_workspace_state',
    ]);
    expect(ops()).toEqual([
      'import_legacy',
      'migrate_ask_to_chat',
      'clear_workspace',
      'clear_workspace',
    ]);
    expect(await databaseNames()).not.toContain(ws);

    // The next use creates it again, empty, at the current version.
    const again = workspaceDatabase(ws);
    await again.open();
    expect(again.verno).toBe(40);
    expect(await again.file.count()).toBe(0);
  });

  it('deleting all databases resets each workspace database and leaves other names alone', async () => {
    host
      .handle('chat_history', () => null)
      .handle('clear_workspace_embeddings', () => null)
      .handle('clear_workspace_state', () => null);
    const other = new Dexie('not-a-workspace');
    other.version(1).stores({ rows: '&id' });
    await other.open();
    other.close();
    await workspaceDatabase(ws).open();

    await deleteAllDatabases();
    const names = await databaseNames();
    expect(names).toContain('not-a-workspace');
    expect(names).not.toContain(ws);
    expect(host.callsOf('clear_workspace_state').map((call) => call.args)).toContainEqual({
      workspaceId: ws,
    });
    await Dexie.delete('not-a-workspace');
  });
});
