import { createAction, createReducer } from '@reduxjs/toolkit';

// The transient dialog and notice flags of the window; never persisted.

export const SHOW_DELETE_ENTITY_DIALOG = createAction<{ fileId: string; isTemplate: boolean }>(
  'SHOW_DELETE_ENTITY_DIALOG',
);
export const HIDE_DELETE_ENTITY_DIALOG = createAction('HIDE_DELETE_ENTITY_DIALOG');

export interface NoteCommandsState {
  deleteEntityDialog: { open: boolean; fileId?: string; isTemplate: boolean };
}

export const noteCommandsReducer = createReducer<NoteCommandsState>(
  { deleteEntityDialog: { open: false, isTemplate: false } },
  (builder) => {
    builder
      .addCase(SHOW_DELETE_ENTITY_DIALOG, (state, { payload }) => {
        state.deleteEntityDialog = { open: true, ...payload };
      })
      .addCase(HIDE_DELETE_ENTITY_DIALOG, (state) => {
        state.deleteEntityDialog = { open: false, isTemplate: false };
      });
  },
);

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

export function defaultAppCommands(): AppCommandsState {
  return {
    deletedWorkspaceNotif: { isOpen: false, workspace: null },
    isRecentlyViewedPopoverOpen: false,
    isGitSyncLoading: false,
    showChangelogDialog: false,
    feedbackDialog: { isOpen: false, entryPoint: 'help' },
    isSearchDrawerOpen: false,
    prefilledSearchTerm: '',
    updateDismissed: false,
    isWorkspaceIndexing: false,
    workspaceEmbeddingGeneration: {
      isGenerating: false,
      count: 0,
      totalCount: 0,
      currentFileId: '',
      currentBatchFileIds: [],
    },
    gitSyncNotification: { show: false, message: '' },
    unsupportedFileNotification: { show: false, extension: '' },
    aiAssistant: { open: false },
    focusMode: { active: false, fileId: '', typewriterMode: 'line' },
    propertiesPanel: {
      isVisible: false,
      shouldCreateNew: false,
      targetTabId: null,
      isExpanded: true,
    },
    hideSearchContent: false,
    searchScope: 'all',
    settingsDialog: { isOpen: false, selectedSetting: null },
  };
}

export const appCommandsReducer = createReducer(defaultAppCommands, (builder) => {
  builder
    .addCase(OPEN_FEEDBACK_DIALOG, (state, { payload }) => {
      state.feedbackDialog = {
        isOpen: true,
        entryPoint: payload.entryPoint,
        prefill: payload.prefill,
      };
    })
    .addCase(CLOSE_FEEDBACK_DIALOG, (state) => {
      state.feedbackDialog = { isOpen: false, entryPoint: 'help' };
    })
    .addCase(SHOW_WORKSPACE_FOLDER_DELETED_DIALOG, (state, { payload }) => {
      state.deletedWorkspaceNotif = { isOpen: true, workspace: payload.workspace };
    })
    .addCase(HIDE_WORKSPACE_FOLDER_DELETED_DIALOG, (state) => {
      state.deletedWorkspaceNotif = { isOpen: false, workspace: null };
    })
    .addCase(TOGGLE_RECENTLY_VIEWED_POPOVER, (state, { payload }) => {
      state.isRecentlyViewedPopoverOpen =
        payload?.forceCondition ?? !state.isRecentlyViewedPopoverOpen;
    })
    .addCase(SET_GIT_SYNC_LOADING, (state, { payload }) => {
      state.isGitSyncLoading = payload.isLoading;
    })
    .addCase(SET_IS_WORKSPACE_EMBEDDING_GENERATION, (state, { payload }) => {
      state.workspaceEmbeddingGeneration = {
        isGenerating: payload.isEmbeddingGeneration,
        count: payload.count,
        totalCount: payload.totalCount ?? 0,
        currentFileId: payload.currentFileId ?? '',
        currentBatchFileIds: payload.currentBatchFileIds ?? [],
      };
    })
    .addCase(TOGGLE_CHANGELOG_DIALOG, (state) => {
      state.showChangelogDialog = !state.showChangelogDialog;
    })
    .addCase(SHOW_SEARCH_DRAWER, (state) => {
      state.isSearchDrawerOpen = true;
    })
    .addCase(HIDE_SEARCH_DRAWER, (state) => {
      state.isSearchDrawerOpen = false;
    })
    .addCase(PREFILL_WORKSPACE_SEARCH, (state, { payload }) => {
      state.prefilledSearchTerm = payload.searchTerm;
      state.prefilledSearchFilters = payload.filters;
    })
    .addCase(SHOW_ASK_ASSISTANT_DIALOG, (state, { payload }) => {
      state.aiAssistant = { ...payload, open: true };
    })
    .addCase(TOGGLE_FOCUS_MODE, (state, { payload }) => {
      state.focusMode = {
        active: payload.active ?? !state.focusMode.active,
        fileId: payload.fileId ?? state.focusMode.fileId,
        typewriterMode: payload.typewriterMode ?? state.focusMode.typewriterMode,
      };
    })
    .addCase(SET_GIT_SYNC_NOTIFICATION, (state, { payload }) => {
      state.gitSyncNotification = { show: true, message: payload.message };
    })
    .addCase(CLEAR_GIT_SYNC_NOTIFICATION, (state) => {
      state.gitSyncNotification = { show: false, message: '' };
    })
    .addCase(SET_UNSUPPORTED_FILE_NOTIFICATION, (state, { payload }) => {
      state.unsupportedFileNotification = { show: true, extension: payload.extension };
    })
    .addCase(CLEAR_UNSUPPORTED_FILE_NOTIFICATION, (state) => {
      state.unsupportedFileNotification = { show: false, extension: '' };
    })
    .addCase(TRIGGER_NEW_PROPERTY, (state, { payload }) => {
      state.propertiesPanel = {
        isVisible: true,
        shouldCreateNew: true,
        targetTabId: payload ?? null,
        isExpanded: true,
      };
    })
    .addCase(RESET_NEW_PROPERTY_FLAG, (state) => {
      state.propertiesPanel.shouldCreateNew = false;
    })
    .addCase(TOGGLE_SEARCH_CONTENT_VISIBILITY, (state) => {
      state.hideSearchContent = !state.hideSearchContent;
    })
    .addCase(SET_SEARCH_SCOPE, (state, { payload }) => {
      state.searchScope = payload;
    })
    .addCase(SET_PROPERTIES_PANEL_EXPANDED, (state, { payload }) => {
      state.propertiesPanel.isExpanded = payload;
    })
    .addCase(OPEN_SETTINGS_DIALOG, (state, { payload }) => {
      state.settingsDialog = {
        isOpen: true,
        selectedSetting: payload?.selectedSetting ?? 'general',
      };
    })
    .addCase(CLOSE_SETTINGS_DIALOG, (state) => {
      state.settingsDialog.isOpen = false;
    })
    .addCase(SET_SELECTED_SETTING, (state, { payload }) => {
      state.settingsDialog.selectedSetting = payload.selectedSetting;
    });
});
