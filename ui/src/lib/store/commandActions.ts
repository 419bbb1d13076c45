import { createAction } from '@reduxjs/toolkit';

// The actions of the window's transient dialog and notice flags (the
// `noteCommands` and `appCommands` slices, app/store/commandSlices.ts); any
// part of the interface may dispatch them. Never persisted.

export const SHOW_DELETE_ENTITY_DIALOG = createAction<{ fileId: string; isTemplate: boolean }>(
  'SHOW_DELETE_ENTITY_DIALOG',
);
export const HIDE_DELETE_ENTITY_DIALOG = createAction('HIDE_DELETE_ENTITY_DIALOG');

export interface NoteCommandsState {
  deleteEntityDialog: { open: boolean; fileId?: string; isTemplate: boolean };
}

export const OPEN_FEEDBACK_DIALOG = createAction<{ entryPoint: string; prefill?: unknown }>(
  'OPEN_FEEDBACK_DIALOG',
);
export const CLOSE_FEEDBACK_DIALOG = createAction('CLOSE_FEEDBACK_DIALOG');
export const SHOW_WORKSPACE_FOLDER_DELETED_DIALOG = createAction<{ workspace: unknown }>(
  'SHOW_WORKSPACE_FOLDER_DELETED_DIALOG',
);
export const HIDE_WORKSPACE_FOLDER_DELETED_DIALOG = createAction(
  'HIDE_WORKSPACE_FOLDER_DELETED_DIALOG',
);
export const TOGGLE_RECENTLY_VIEWED_POPOVER = createAction<
  { forceCondition?: boolean } | undefined
>('TOGGLE_RECENTLY_VIEWED_POPOVER');
export const SET_GIT_SYNC_LOADING = createAction<{ isLoading: boolean }>('SET_GIT_SYNC_LOADING');
export const SET_IS_WORKSPACE_EMBEDDING_GENERATION = createAction<{
  isEmbeddingGeneration: boolean;
  count: number;
  totalCount?: number;
  currentFileId?: string;
  currentBatchFileIds?: string[];
}>('SET_IS_WORKSPACE_EMBEDDING_GENERATION');
export const TOGGLE_CHANGELOG_DIALOG = createAction('TOGGLE_CHANGELOG_DIALOG');
export const SHOW_SEARCH_DRAWER = createAction('SHOW_SEARCH_DRAWER');
export const HIDE_SEARCH_DRAWER = createAction('HIDE_SEARCH_DRAWER');
export const PREFILL_WORKSPACE_SEARCH = createAction<{ searchTerm: string; filters: unknown }>(
  'PREFILL_WORKSPACE_SEARCH',
);
export const SHOW_ASK_ASSISTANT_DIALOG = createAction<{
  editorRange: unknown;
  selectedText: string;
}>('SHOW_ASK_ASSISTANT_DIALOG');

export interface FocusModeChange {
  active?: boolean;
  fileId?: string;
  typewriterMode?: string;
}
/** Making the action also marks the body, so styles follow before the next render. */
export const TOGGLE_FOCUS_MODE = createAction(
  'TOGGLE_FOCUS_MODE',
  (change: FocusModeChange, currentlyActive: boolean) => {
    const active = change.active ?? !currentlyActive;
    if (typeof document !== 'undefined') {
      document.body.setAttribute('data-focus-mode', active ? 'true' : 'false');
    }
    return { payload: change };
  },
);
export const SET_GIT_SYNC_NOTIFICATION = createAction<{ message: string }>(
  'SET_GIT_SYNC_NOTIFICATION',
);
export const CLEAR_GIT_SYNC_NOTIFICATION = createAction('CLEAR_GIT_SYNC_NOTIFICATION');
export const SET_UNSUPPORTED_FILE_NOTIFICATION = createAction<{ extension: string }>(
  'SET_UNSUPPORTED_FILE_NOTIFICATION',
);
export const CLEAR_UNSUPPORTED_FILE_NOTIFICATION = createAction(
  'CLEAR_UNSUPPORTED_FILE_NOTIFICATION',
);
export const TRIGGER_NEW_PROPERTY = createAction<string | undefined>('TRIGGER_NEW_PROPERTY');
export const RESET_NEW_PROPERTY_FLAG = createAction('RESET_NEW_PROPERTY_FLAG');
export const TOGGLE_SEARCH_CONTENT_VISIBILITY = createAction('TOGGLE_SEARCH_CONTENT_VISIBILITY');
export const SET_SEARCH_SCOPE = createAction<string>('SET_SEARCH_SCOPE');
export const SET_PROPERTIES_PANEL_EXPANDED = createAction<boolean>('SET_PROPERTIES_PANEL_EXPANDED');
export const OPEN_SETTINGS_DIALOG = createAction<{ selectedSetting?: string } | undefined>(
  'OPEN_SETTINGS_DIALOG',
);
export const CLOSE_SETTINGS_DIALOG = createAction('CLOSE_SETTINGS_DIALOG');
export const SET_SELECTED_SETTING = createAction<{ selectedSetting: string }>(
  'SET_SELECTED_SETTING',
);

export interface AppCommandsState {
  deletedWorkspaceNotif: { isOpen: boolean; workspace: unknown };
  isRecentlyViewedPopoverOpen: boolean;
  isGitSyncLoading: boolean;
  showChangelogDialog: boolean;
  feedbackDialog: { isOpen: boolean; entryPoint: string; prefill?: unknown };
  isSearchDrawerOpen: boolean;
  prefilledSearchTerm: string;
  prefilledSearchFilters?: unknown;
  updateDismissed: boolean;
  isWorkspaceIndexing: boolean;
  workspaceEmbeddingGeneration: {
    isGenerating: boolean;
    count: number;
    totalCount: number;
    currentFileId: string;
    currentBatchFileIds: string[];
  };
  gitSyncNotification: { show: boolean; message: string };
  unsupportedFileNotification: { show: boolean; extension: string };
  aiAssistant: { editorRange?: unknown; selectedText?: string; open: boolean };
  focusMode: { active: boolean; fileId: string; typewriterMode: string };
  propertiesPanel: {
    isVisible: boolean;
    shouldCreateNew: boolean;
    targetTabId: string | null;
    isExpanded: boolean;
  };
  hideSearchContent: boolean;
  searchScope: string;
  settingsDialog: { isOpen: boolean; selectedSetting: string | null };
}
