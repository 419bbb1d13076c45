// Per-pane back and forward history, kept in the window's memory.
import type { TabContentType, TabRecord } from './types';

export const HISTORY_LIMIT = 50;
/** After an entry is opened by back or forward, its activation is not pushed again for this long. */
export const NAVIGATING_GUARD_MS = 100;

export interface HistoryEntry {
  id: string;
  contentType: TabContentType;
  category?: string;
  title?: string;
  icon?: string | null;
  color?: string | null;
  chatId?: string | null;
}

export interface PaneHistory {
  entries: HistoryEntry[];
  index: number;
}

/** The history entry of a tab, or nothing for tabs that have nothing to return to. */
export function entryOfTab(tab: TabRecord): HistoryEntry | null {
  switch (tab.contentType ?? 'file') {
    case 'file':
      return tab.fileId ? { id: tab.fileId, contentType: 'file', category: tab.category } : null;
    case 'view':
      return tab.fileId
        ? {
            id: tab.fileId,
            contentType: 'view',
            title: tab.title,
            icon: tab.icon,
            color: tab.color,
          }
        : null;
    case 'chat':
      return {
        id: tab.chatId ?? '__chat__',
        contentType: 'chat',
        title: tab.title,
        chatId: tab.chatId ?? null,
      };
    case 'graph':
      return { id: '__graph__', contentType: 'graph' };
    case 'inbox':
      return { id: tab.fileId ?? '__inbox__', contentType: 'inbox' };
  }
}

/** The windows's histories by pane id, with the panes being navigated. */
export class HistoryBook {
  private readonly panes = new Map<string, PaneHistory>();
  private readonly navigating = new Map<string, number>();

  of(paneId: string): PaneHistory {
    let history = this.panes.get(paneId);
    if (!history) {
      history = { entries: [], index: -1 };
      this.panes.set(paneId, history);
    }
    return history;
  }

  /** Seeds a pane once (the stored tabs in order, the last current). */
  seed(paneId: string, entries: readonly HistoryEntry[]): void {
    if (this.panes.has(paneId)) return;
    const kept = entries.slice(-HISTORY_LIMIT);
    this.panes.set(paneId, { entries: [...kept], index: kept.length - 1 });
  }

  /** Adds an entry after the current one, dropping the forward entries; answers whether it was added. */
  push(paneId: string, entry: HistoryEntry): boolean {
    if (this.isNavigating(paneId)) return false;
    const history = this.of(paneId);
    const current = history.entries[history.index];
    if (current && current.id === entry.id && current.contentType === entry.contentType)
      return false;
    history.entries = [...history.entries.slice(0, history.index + 1), entry];
    if (history.entries.length > HISTORY_LIMIT)
      history.entries.splice(0, history.entries.length - HISTORY_LIMIT);
    history.index = history.entries.length - 1;
    return true;
  }

  canGo(paneId: string, step: -1 | 1): boolean {
    const history = this.of(paneId);
    const next = history.index + step;
    return next >= 0 && next < history.entries.length;
  }

  /**
   * Moves the index by `step` and opens the entry with `open`; while it runs
   * and for a moment after, the pane counts as navigating. A failed open puts
   * the index back.
   */
  async go(
    paneId: string,
    step: -1 | 1,
    open: (entry: HistoryEntry) => Promise<unknown>,
  ): Promise<boolean> {
    if (!this.canGo(paneId, step)) return false;
    const history = this.of(paneId);
    const previous = history.index;
    history.index += step;
    const entry = history.entries[history.index]!;
    const token = (this.navigating.get(paneId) ?? 0) + 1;
    this.navigating.set(paneId, token);
    try {
      await open(entry);
      return true;
    } catch (error) {
      history.index = previous;
      throw error;
    } finally {
      setTimeout(() => {
        if (this.navigating.get(paneId) === token) this.navigating.delete(paneId);
      }, NAVIGATING_GUARD_MS);
    }
  }

  isNavigating(paneId: string): boolean {
    return this.navigating.has(paneId);
  }

  current(paneId: string): HistoryEntry | undefined {
    const history = this.of(paneId);
    return history.entries[history.index];
  }

  clear(): void {
    this.panes.clear();
    this.navigating.clear();
  }
}

/** The create-tab request that opens a history entry. */
export function requestOfEntry(entry: HistoryEntry) {
  switch (entry.contentType) {
    case 'file':
      return { contentType: 'file' as const, fileId: entry.id, category: entry.category };
    case 'view':
      return {
        contentType: 'view' as const,
        fileId: entry.id,
        title: entry.title || 'View',
        icon: entry.icon ?? null,
        color: entry.color ?? null,
      };
    case 'chat':
      return {
        contentType: 'chat' as const,
        chatId: entry.chatId ?? null,
        title: entry.title || 'Ask Vellaris',
      };
    case 'graph':
      return { contentType: 'graph' as const, fileId: null, title: 'Graph' };
    case 'inbox':
      return {
        contentType: 'inbox' as const,
        fileId: entry.id === '__inbox__' ? null : entry.id,
        title: 'Inbox',
      };
  }
}
