// The window's query cache and the keys of the database's queries. Every key
// has the workspace UUID second, so a workspace's answers can be forgotten
// together.
import { QueryClient } from '@tanstack/react-query';
import type { QueryKey } from '@tanstack/react-query';

/** An answer left without users is dropped after this long. */
export const UNUSED_ANSWER_MS = 600_000;
/** Per-id lookups are many and small: their answers go sooner. */
export const PER_ID_GC_MS = 60_000;

let windowClient: QueryClient | null = null;

/** The window's query client: answers stay fresh, failures are not retried, focus refetches nothing. */
export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: Infinity,
        gcTime: UNUSED_ANSWER_MS,
        retry: false,
        refetchOnWindowFocus: false,
      },
    },
  });
  windowClient = client;
  return client;
}

/** The client `createQueryClient` made last; the database's writes update its answers. */
export function queryClient(): QueryClient | null {
  return windowClient;
}

export const dbKeys = {
  recentlyViewed: (ws: string) => ['recentlyViewed', ws],
  notesFiles: (ws: string) => ['notesFiles', ws],
  allFiles: (ws: string) => ['allFiles', ws],
  fileListItems: (ws: string) => ['fileListItems', ws],
  directories: (ws: string) => ['directories', ws],
  filesByCategory: (ws: string, category: string) => ['filesByCategory', ws, category],
  fileById: (ws: string, id: string) => ['fileById', ws, id],
  metadataById: (ws: string, id: string) => ['metadataById', ws, id],
  uniqueMarkdownMetadataByName: (ws: string, name: string) => [
    'uniqueMarkdownMetadataByName',
    ws,
    name,
  ],
  timestampsById: (ws: string, id: string) => ['timestampsById', ws, id],
  allTimestamps: (ws: string) => ['allTimestamps', ws],
  metadataListItems: (ws: string) => ['metadataListItems', ws],
  metadataLinkSummaries: (ws: string) => ['metadataLinkSummaries', ws],
  filesWithTags: (ws: string) => ['filesWithTags', ws],
  fileMetadataIdsForRAG: (ws: string) => ['fileMetadataIdsForRAG', ws],
  pinnedStatus: (ws: string, id: string) => ['pinnedStatus', ws, id],
  layout: (ws: string) => ['layout', ws],
  panes: (ws: string) => ['panes', ws],
  tabs: (ws: string) => ['tabs', ws],
  focusedTabSnapshot: (ws: string) => ['focusedTabSnapshot', ws],
  allFolderConfigs: (ws: string) => ['allFolderConfigs', ws],
  /** A note's text as an editor opens it: {markdown}. */
  fileContent: (ws: string, id: string) => ['fileContent', ws, id],
} satisfies Record<string, (ws: string, ...rest: string[]) => QueryKey>;

/** The categories whose notes the metadata lists cover. */
export const NOTE_CATEGORIES = ['notes', 'daily', 'weekly', 'monthly', 'templates', 'inbox'];

/** Removes every cached answer of the workspace. */
export function forgetWorkspace(client: QueryClient, ws: string): void {
  client.removeQueries({ predicate: (query) => query.queryKey[1] === ws });
}
