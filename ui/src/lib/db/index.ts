export {
  DatabaseError,
  currentDatabaseWorkspace,
  databaseOf,
  switchDatabaseWorkspace,
  workspaceDatabase,
} from './database';
export { CURRENT_VERSION, WorkspaceDatabase, categoryOfPath } from './schema';
export * from './records';
export {
  NOTE_CATEGORIES,
  PER_ID_GC_MS,
  UNUSED_ANSWER_MS,
  createQueryClient,
  dbKeys,
  forgetWorkspace,
  queryClient,
} from './queryClient';
export { useDbQuery } from './useDbQuery';
export type { DbQueryOptions, DbQueryResult } from './useDbQuery';
export * from './maintenance';
export * from './folderConfigs';
export {
  chatHistory,
  chatHistoryRevision,
  ensureLegacyChatHandOver,
  listenToChatHistoryChanges,
  subscribeChatHistoryRevisions,
} from './chatHistory';
export type { ChatHistoryRequest, ChatKind } from './chatHistory';
export {
  REFRESH_RELOAD_MS,
  deleteAllDatabases,
  refreshDatabase,
  resetWorkspaceData,
} from './reset';
export { setWarmUpHooks, warmUpWorkspace } from './warmUp';
export type { WarmUpContext, WarmUpHooks } from './warmUp';
