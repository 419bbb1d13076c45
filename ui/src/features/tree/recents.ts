// The recently viewed list as the sidebar, its popover and the new-tab page
// show it: newest first, with labels, and without notes that are gone.
import { dbKeys, useDbQuery } from '@/lib/db';
import type { WorkspaceDatabase } from '@/lib/db';
import { withoutMd } from '@/lib/files';
import type { TabRequest } from '@/lib/panes';

export const RECENTS_EMPTY = 'Recently opened notes, views, and tabs will show here';
export const RECENTS_SHOWN = 5;
export const RECENTS_IN_POPOVER = 10;

export interface RecentItem {
  key: string;
  label: string;
  contentType: NonNullable<TabRequest['contentType']>;
  /** What opening it asks of the create-or-activate tab operation. */
  request: TabRequest;
}

const lastName = (id: string) => withoutMd(id.slice(id.lastIndexOf('/') + 1));
const text = (value: unknown) => (typeof value === 'string' && value.trim() ? value : null);

async function readRecents(db: WorkspaceDatabase): Promise<RecentItem[]> {
  const rows = await db.recents.orderBy('order').reverse().toArray();
  const noteId = (row: (typeof rows)[number]) =>
    row.contentType === 'inbox' ? row.id.slice('inbox:'.length) : row.id;
  const notes = rows.filter((row) => row.contentType === 'file' || row.contentType === 'inbox');
  const files = await db.file.bulkGet(notes.map(noteId));
  const existing = new Set(files.filter((file) => file !== undefined).map((file) => file.id));
  const viewIds = rows.filter((row) => row.contentType === 'view').map((row) => row.id);
  const views = await db.views.bulkGet(viewIds);
  const viewNames = new Map(viewIds.map((id, at) => [id, text(views[at]?.name)]));

  const items: RecentItem[] = [];
  for (const row of rows) {
    const key = row.id;
    switch (row.contentType) {
      case 'file':
        if (!existing.has(row.id)) break; // a note that is gone is not offered
        items.push({
          key,
          label: lastName(row.id),
          contentType: 'file',
          request: { fileId: row.id, category: row.category, title: lastName(row.id) },
        });
        break;
      case 'inbox': {
        const id = noteId(row);
        if (!existing.has(id)) break;
        items.push({
          key,
          label: lastName(id) || 'Inbox',
          contentType: 'inbox',
          request: { contentType: 'inbox', fileId: id, category: 'inbox', title: 'Inbox' },
        });
        break;
      }
      case 'view': {
        const label = viewNames.get(row.id) ?? 'View';
        items.push({
          key,
          label,
          contentType: 'view',
          request: { contentType: 'view', fileId: row.id, category: 'views', title: label },
        });
        break;
      }
      case 'chat':
        items.push({
          key,
          label: 'Ask Vellaris',
          contentType: 'chat',
          request: { contentType: 'chat', chatId: row.id.slice('chat:'.length), title: '' },
        });
        break;
      case 'graph':
        items.push({
          key,
          label: 'Graph',
          contentType: 'graph',
          request: { contentType: 'graph', fileId: null, title: 'Graph' },
        });
        break;
    }
  }
  return items;
}

/** The workspace's recently viewed items, newest first, following the database. */
export function useRecentlyViewed(ws: string): { items: RecentItem[]; loading: boolean } {
  const { data, isLoading } = useDbQuery(dbKeys.recentlyViewed(ws), readRecents, {
    enabled: Boolean(ws),
  });
  return { items: data ?? [], loading: isLoading };
}
