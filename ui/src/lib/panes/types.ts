// The records of a workspace's pane layout, as its database stores them.

export type PaneType = 'leaf' | 'horizontal' | 'vertical';
export type SplitDirection = 'horizontal' | 'vertical';
export type TabContentType = 'file' | 'view' | 'chat' | 'graph' | 'inbox';

export interface LayoutRecord {
  id?: number;
  workspaceId: string;
  rootPaneId: string;
  focusedPaneId: string | null;
  focusedTabId: number | null;
}

export interface PaneRecord {
  id: string;
  workspaceId: string;
  type: PaneType;
  parentId: string | null;
  /** Position among the parent's children. */
  order: number;
  /** Fraction of the parent: 0.25 to 0.75 after a resize, 1 for a lone root. */
  size: number;
  activeTabId: number | null;
  /** Split panes: the children in order. */
  childIds?: string[];
}

export interface TabSearch {
  term: string;
  position: number;
  filters?: unknown;
}

export interface TabRecord {
  id?: number;
  workspaceId: string;
  paneId: string;
  order: number;
  contentType: TabContentType;
  /** Note id, view id or inbox note id; null for category pages, chats and the graph. */
  fileId: string | null;
  category: string;
  title: string;
  chatId?: string | null;
  icon?: string | null;
  color?: string | null;
  /** A replaceable preview, shown in italics. */
  isDirty: boolean;
  isPinned: boolean;
  openedViaNavigation?: boolean;
  isNew?: boolean;
  search?: TabSearch | null;
}

/** A stored tab: the table always gives it an id. */
export type Tab = TabRecord & { id: number };

export interface WorkspaceLayoutData {
  layout: LayoutRecord | null;
  panes: PaneRecord[];
  tabs: Tab[];
}

/** What a tab shows, as a sidebar item or a history entry names it. */
export interface TabContent {
  contentType: TabContentType;
  fileId?: string | null;
  chatId?: string | null;
  title?: string;
  icon?: string | null;
  color?: string | null;
}

export type PaneDragItem =
  | { type: 'tab'; workspaceId: string; tabId: number; paneId: string }
  | { type: 'sidebar'; workspaceId: string; content: TabContent };

export type DropZone = 'center' | 'left' | 'right' | 'top' | 'bottom';

/** The request of the create-tab operation. */
export interface TabRequest {
  fileId?: string | null;
  category?: string;
  contentType?: TabContentType;
  title?: string;
  workspaceId?: string;
  paneId?: string;
  openedViaNavigation?: boolean;
  chatId?: string | null;
  isNew?: boolean;
  searchTerm?: string;
  searchPosition?: number;
  searchFilters?: unknown;
  forceCreate?: boolean;
  icon?: string | null;
  color?: string | null;
  preserveSidebarContext?: boolean;
}
