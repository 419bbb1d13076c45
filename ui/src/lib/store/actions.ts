import { createAction } from '@reduxjs/toolkit';

import type {
  AppWindowSettings,
  SidebarName,
  StoreActionMeta,
  WorkspaceRecord,
  WorkspaceSettings,
  WorkspaceSummary,
} from './types';

// Actions whose type strings are fixed names (several slices answer some of them).

export const SET_LAST_USED_WORKSPACE = createAction<{ uuid: string }>('SET_LAST_USED_WORKSPACE');
export const SET_VIEWING_FILE = createAction<ViewingFilePayload>('SET_VIEWING_FILE');
export const SET_VIEWING_FILE_AND_SYNC_TAB = createAction<ViewingFilePayload>(
  'SET_VIEWING_FILE_AND_SYNC_TAB',
);
export const CLEAR_VIEWING_FILE = createAction('CLEAR_VIEWING_FILE');
export const CLEAR_VIEWING_FILE_META = createAction('CLEAR_VIEWING_FILE_META');
export const CREATE_WORKSPACE = createAction<{ uuid: string; data: WorkspaceSummary }>(
  'CREATE_WORKSPACE',
);
export const UPDATE_WORKSPACE = createAction<{ uuid: string; data: Partial<WorkspaceSummary> }>(
  'UPDATE_WORKSPACE',
);
export const DELETE_WORKSPACE = createAction<{ uuid: string }>('DELETE_WORKSPACE');
export const REORDER_WORKSPACES = createAction<{ workspaceUuids: string[] }>('REORDER_WORKSPACES');
export const SET_ONBOARDED = createAction<boolean>('SET_ONBOARDED');
export const SET_REGISTERED = createAction<{ registered: boolean }>('SET_REGISTERED');
export const SET_REFRESH_DATABASE_ACKNOWLEDGED = createAction<boolean>(
  'SET_REFRESH_DATABASE_ACKNOWLEDGED',
);
export const SET_ZOOM_LEVEL = createAction<number>('SET_ZOOM_LEVEL');
export const SET_RELEASES_VIEWED = createAction<{ releaseId: string }>('SET_RELEASES_VIEWED');
export const SET_FEATURE_OVERVIEW = createAction<{ feature: string; value: boolean }>(
  'SET_FEATURE_OVERVIEW',
);
export const SET_ANNOUNCEMENT_FLAG = createAction<{ flag: string; value: unknown }>(
  'SET_ANNOUNCEMENT_FLAG',
);
export const SET_META_SIDEBAR_TAB = createAction<string>('SET_META_SIDEBAR_TAB');
export const SET_FOCUSED_INBOX_ITEM_ID = createAction<string | null>('SET_FOCUSED_INBOX_ITEM_ID');
export const SET_WORKSPACE_SYNCED_MTIME = createAction<{ workspaceUuid: string; mtime: number }>(
  'SET_WORKSPACE_SYNCED_MTIME',
);
export const SET_VIEWS_ONBOARDED = createAction<boolean>('SET_VIEWS_ONBOARDED');
export const SET_SHARING_ONBOARDED = createAction<boolean>('SET_SHARING_ONBOARDED');
export const SET_ASK_VELLARIS_ONBOARDED = createAction<boolean>('SET_ASK_VELLARIS_ONBOARDED');
export const SET_ASK_VELLARIS_CURRENT_CHAT_ID = createAction<{ currentChatId: string | null }>(
  'SET_ASK_VELLARIS_CURRENT_CHAT_ID',
);
export const SET_LAST_VIEWED_ASSISTANT_ID = createAction<{ lastViewedAssistantId: string | null }>(
  'SET_LAST_VIEWED_ASSISTANT_ID',
);

export const SET_APP_SETTINGS = createAction(
  'SET_APP_SETTINGS',
  (settings: Partial<AppWindowSettings>, meta: StoreActionMeta = {}) => ({
    payload: settings,
    meta,
  }),
);

export interface UpdateSidebarPayload {
  type: SidebarName;
  width?: number;
  isOpen?: boolean;
  /** The window's width when the action was made; the reducer stays pure. */
  windowWidth: number;
}
export const UPDATE_SIDEBAR = createAction(
  'UPDATE_SIDEBAR',
  (sidebar: Omit<UpdateSidebarPayload, 'windowWidth'> & { windowWidth?: number }) => ({
    payload: {
      ...sidebar,
      windowWidth:
        sidebar.windowWidth ?? (typeof window === 'undefined' ? 1280 : window.innerWidth),
    },
  }),
);

export interface ViewingFilePayload {
  id: string | null;
  category: string | null;
  meta: { isNew: boolean; type: string } | null;
}

// workspace
export const CREATE_WORKSPACE_SETTINGS = createAction<{ uuid: string; data: WorkspaceRecord }>(
  'CREATE_WORKSPACE_SETTINGS',
);
export const UPDATE_WORKSPACE_DETAILS = createAction<{
  uuid: string;
  details: Partial<WorkspaceRecord>;
}>('UPDATE_WORKSPACE_DETAILS');
export const UPDATE_WORKSPACE_SETTINGS = createAction(
  'UPDATE_WORKSPACE_SETTINGS',
  (payload: { uuid: string; settings: WorkspaceSettings }, meta: StoreActionMeta = {}) => ({
    payload,
    meta,
  }),
);
export const DELETE_WORKSPACE_SETTINGS = createAction<{ uuid: string }>(
  'DELETE_WORKSPACE_SETTINGS',
);
export const UPDATE_RECENTLY_SEARCHED = createAction<{ workspaceUuid: string; query: string }>(
  'UPDATE_RECENTLY_SEARCHED',
);
export const CLEAR_RECENTLY_SEARCHED = createAction<{ workspaceUuid: string }>(
  'CLEAR_RECENTLY_SEARCHED',
);
export const UPDATE_OPEN_AI_SETTINGS = createAction<{ uuid: string; settings: WorkspaceSettings }>(
  'UPDATE_OPEN_AI_SETTINGS',
);
export const UPDATE_PROVIDER_SETTINGS = createAction<{
  uuid: string;
  provider: string;
  settings: WorkspaceSettings;
}>('UPDATE_PROVIDER_SETTINGS');
export const UPDATE_ASK_ASSISTANT_SETTINGS = createAction<{
  uuid: string;
  settings: WorkspaceSettings;
}>('UPDATE_ASK_ASSISTANT_SETTINGS');
export const UPDATE_CUSTOM_ENDPOINTS = createAction<{ uuid: string; endpoints: unknown[] }>(
  'UPDATE_CUSTOM_ENDPOINTS',
);
export const UPDATE_WORKSPACE_ALLOWED_EXTERNAL_FILE_EXTENSIONS = createAction<{
  uuid: string;
  extension: string;
  type: 'add' | 'remove';
}>('UPDATE_WORKSPACE_ALLOWED_EXTERNAL_FILE_EXTENSIONS');

// git
export const UPDATE_GIT_SETTINGS = createAction<{ uuid: string; data: Record<string, unknown> }>(
  'UPDATE_GIT_SETTINGS',
);
export const DELETE_GIT_SETTINGS = createAction<{ uuid: string }>('DELETE_GIT_SETTINGS');
