// The application store's shapes, shared by the slices and their readers.

export const SIDEBAR_NAMES = ['global', 'meta', 'tags', 'properties', 'askAssistant'] as const;
export type SidebarName = (typeof SIDEBAR_NAMES)[number];
export const RIGHT_SIDEBARS: readonly SidebarName[] = [
  'meta',
  'tags',
  'properties',
  'askAssistant',
];

export interface Sidebar {
  isOpen: boolean;
  width: number;
}

/** A known workspace as `config.workspaces` lists it. */
export interface WorkspaceSummary {
  name: string;
  uuid: string;
  path: string;
  order?: number;
}

export interface ViewingFile {
  id: string | null;
  category: string | null;
  meta: { isNew: boolean; type: string } | null;
}

export interface AskVellarisConfig {
  currentChatId: string | null;
  lastViewedAssistantId: string | null;
  onboarded: boolean;
  onboardedVersion: number;
}

export interface AppWindowSettings {
  alwaysOnTop: boolean;
  hideSystemTray: boolean;
  hideWindowsAppMenu: boolean;
}

export interface ConfigState {
  lastUsedWorkspace: string;
  workspaces: Record<string, WorkspaceSummary>;
  viewingFile: ViewingFile;
  onboarded: boolean;
  registered: boolean;
  releasesViewed: string[];
  zoomLevel: number;
  refreshDatabaseAcknowledged: boolean;
  sidebars: Record<SidebarName, Sidebar>;
  askVellaris: AskVellarisConfig;
  views: { onboarded: boolean };
  sharing: { onboarded: boolean };
  featureOverview: Record<string, boolean>;
  announcementFlags: Record<string, unknown>;
  app: AppWindowSettings;
  metaSidebarTab: string;
  focusedInboxItemId: string | null;
  workspaceSyncedMtime: Record<string, number>;
}

export type WorkspaceSettings = Record<string, unknown>;

/** A known workspace with its settings, as the `workspace` slice keeps it. */
export interface WorkspaceRecord {
  uuid: string;
  name: string;
  path: string;
  order?: number;
  settings: WorkspaceSettings;
  recentlySearched: string[];
  files: unknown[];
}

/** Metadata the store understands on any action. */
export interface StoreActionMeta {
  skipPersistence?: boolean;
  source?: string;
}
