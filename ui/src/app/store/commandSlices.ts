import { createReducer } from '@reduxjs/toolkit';
import type { WithSlice } from '@reduxjs/toolkit';

import {
  CLEAR_GIT_SYNC_NOTIFICATION,
  CLEAR_UNSUPPORTED_FILE_NOTIFICATION,
  CLOSE_FEEDBACK_DIALOG,
  CLOSE_SETTINGS_DIALOG,
  HIDE_DELETE_ENTITY_DIALOG,
  HIDE_SEARCH_DRAWER,
  HIDE_WORKSPACE_FOLDER_DELETED_DIALOG,
  OPEN_FEEDBACK_DIALOG,
  OPEN_SETTINGS_DIALOG,
  PREFILL_WORKSPACE_SEARCH,
  RESET_NEW_PROPERTY_FLAG,
  SET_GIT_SYNC_LOADING,
  SET_GIT_SYNC_NOTIFICATION,
  SET_IS_WORKSPACE_EMBEDDING_GENERATION,
  SET_PROPERTIES_PANEL_EXPANDED,
  SET_SEARCH_SCOPE,
  SET_SELECTED_SETTING,
  SET_UNSUPPORTED_FILE_NOTIFICATION,
  SHOW_ASK_ASSISTANT_DIALOG,
  SHOW_DELETE_ENTITY_DIALOG,
  SHOW_SEARCH_DRAWER,
  SHOW_WORKSPACE_FOLDER_DELETED_DIALOG,
  TOGGLE_CHANGELOG_DIALOG,
  TOGGLE_FOCUS_MODE,
  TOGGLE_RECENTLY_VIEWED_POPOVER,
  TOGGLE_SEARCH_CONTENT_VISIBILITY,
  TRIGGER_NEW_PROPERTY,
} from '@/lib/store/commandActions';
import type { AppCommandsState, NoteCommandsState } from '@/lib/store/commandActions';

// The window's transient dialog and notice flags; never persisted.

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

export const noteCommands = { reducerPath: 'noteCommands' as const, reducer: noteCommandsReducer };
export const appCommands = { reducerPath: 'appCommands' as const, reducer: appCommandsReducer };

declare module '@/lib/store/rootReducer' {
  export interface LazyLoadedSlices
    extends WithSlice<typeof noteCommands>, WithSlice<typeof appCommands> {}
}
