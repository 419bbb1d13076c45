import type { TabRecord } from '@/lib/panes';

/** The label a tab shows. */
export function tabLabel(tab: TabRecord): string {
  switch (tab.contentType ?? 'file') {
    case 'view':
      return tab.title || 'View';
    case 'chat':
      return tab.title || 'Empty Chat';
    case 'inbox':
      return tab.title || 'Inbox';
    case 'graph':
      return 'Graph';
    case 'file':
      return tab.fileId ? tab.fileId.replace(/\.md$/, '') : tab.title || 'Untitled';
  }
}

/** A tab that shows a note. */
export const isNoteTab = (tab: TabRecord) =>
  (tab.contentType ?? 'file') === 'file' && Boolean(tab.fileId);
