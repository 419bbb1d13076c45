// Chats live in the AI back end. Older builds kept them in the workspace
// database; the first chat operation of a window hands those records over
// once, and every chat operation goes through `chatHistory`.
import { invoke, listen } from '@/host';

import { workspaceDatabase } from './database';
import { queryClient } from './queryClient';

export type ChatKind = 'chat' | 'ask';

export const CHAT_QUERY_NAMES: Record<ChatKind, string[]> = {
  chat: ['askVellarisHistory', 'chatTitles', 'chatTitle', 'chatById'],
  ask: ['askAssistantHistory', 'askChatById', 'askChatTitle'],
};

const handOvers = new Map<string, Promise<void>>();

function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const aKeys = Object.keys(a);
  const bKeys = Object.keys(b);
  if (aKeys.length !== bKeys.length) return false;
  return aKeys.every(
    (key) =>
      Object.prototype.hasOwnProperty.call(b, key) &&
      deepEqual((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}

async function handOver(workspaceId: string): Promise<void> {
  const db = workspaceDatabase(workspaceId);
  const [chat, ask] = await db.transaction('r', db.chat, db.ask, () =>
    Promise.all([db.chat.toArray(), db.ask.toArray()]),
  );
  await invoke('chat_history', { request: { op: 'import_legacy', workspaceId, chat, ask } });
  await db.transaction('rw', db.chat, db.ask, async () => {
    const [chatNow, askNow] = await Promise.all([db.chat.toArray(), db.ask.toArray()]);
    if (deepEqual(chatNow, chat) && deepEqual(askNow, ask)) {
      await Promise.all([db.chat.clear(), db.ask.clear()]);
      return;
    }
    // Another window handed them over and cleared them meanwhile.
    if (chatNow.length === 0 && askNow.length === 0) return;
    throw new Error('Chat history changed during migration; source retained');
  });
  await invoke('chat_history', { request: { op: 'migrate_ask_to_chat', workspaceId } });
}

/** Hands the workspace's legacy chat records to the back end, once per window; a failure is retried at the next call. */
export function ensureLegacyChatHandOver(workspaceId: string): Promise<void> {
  if (!workspaceId) return Promise.reject(new Error('Workspace is required'));
  let running = handOvers.get(workspaceId);
  if (!running) {
    running = handOver(workspaceId).catch((reason: unknown) => {
      handOvers.delete(workspaceId);
      throw reason;
    });
    handOvers.set(workspaceId, running);
  }
  return running;
}

/** Forgets the window's hand-over of the workspace (its database was deleted). */
export function forgetLegacyChatHandOver(workspaceId: string): void {
  handOvers.delete(workspaceId);
}

const revisions = new Map<string, number>();
const revisionListeners = new Set<() => void>();

/** How often the workspace's records of that kind changed in this window's life. */
export function chatHistoryRevision(workspaceId: string, kind: ChatKind): number {
  return revisions.get(`${workspaceId}\n${kind}`) ?? 0;
}

/** For useSyncExternalStore: called after every revision bump. */
export function subscribeChatHistoryRevisions(listener: () => void): () => void {
  revisionListeners.add(listener);
  return () => revisionListeners.delete(listener);
}

/** Marks the workspace's records of `kind` changed: their cached queries refetch. */
export function chatHistoryChanged(workspaceId: string, kind: ChatKind): void {
  const client = queryClient();
  for (const name of CHAT_QUERY_NAMES[kind]) {
    void client?.invalidateQueries({ queryKey: [name, workspaceId] });
  }
  const key = `${workspaceId}\n${kind}`;
  revisions.set(key, (revisions.get(key) ?? 0) + 1);
  for (const listener of revisionListeners) listener();
}

let listening = false;

/** Follows the back end's change notices; once per window. */
export function listenToChatHistoryChanges(): void {
  if (listening) return;
  listening = true;
  listen('vellaris:chat-history-changed', ({ payload }) => {
    const { workspaceId, kind } = payload ?? {};
    if (typeof workspaceId !== 'string' || (kind !== 'chat' && kind !== 'ask')) return;
    chatHistoryChanged(workspaceId, kind);
  }).catch(() => {
    listening = false;
  });
}

export type ChatHistoryRequest = { op: string; kind?: ChatKind } & Record<string, unknown>;

const CHANGING_OPS = new Set(['add', 'update', 'delete']);

/** One chat-history operation, after the workspace's legacy records were handed over. */
export async function chatHistory<T = unknown>(
  workspaceId: string,
  request: ChatHistoryRequest,
): Promise<T> {
  await ensureLegacyChatHandOver(workspaceId);
  const answer = await invoke('chat_history', { request: { ...request, workspaceId } });
  if (CHANGING_OPS.has(request.op) && (request.kind === 'chat' || request.kind === 'ask')) {
    chatHistoryChanged(workspaceId, request.kind);
  }
  return answer as T;
}
