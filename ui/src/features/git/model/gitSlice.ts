import { createReducer } from '@reduxjs/toolkit';
import type { WithSlice } from '@reduxjs/toolkit';

import { mapOf, record } from '@/lib/read';
import { DELETE_GIT_SETTINGS, UPDATE_GIT_SETTINGS } from '@/lib/store/actions';
import type { SavedSlice } from '@/lib/store/savedSlice';

// Git synchronisation settings per workspace (the operations come later).

export interface GitSettings {
  setupComplete?: boolean;
  remoteUrl?: string;
  autoSync?: boolean;
  backupInterval?: number;
  lastSynced?: number;
  syncErrors?: string | null;
  conflictResolutionStrategy?: 'remote' | 'local';
  manageGitInVellaris?: boolean;
}

export type GitState = Record<string, GitSettings>;

export const gitReducer = createReducer<GitState>({}, (builder) => {
  builder
    .addCase(UPDATE_GIT_SETTINGS, (state, { payload }) => {
      state[payload.uuid] = { ...state[payload.uuid], ...payload.data };
    })
    .addCase(DELETE_GIT_SETTINGS, (state, { payload }) => {
      delete state[payload.uuid];
    });
});

export const git = { reducerPath: 'git' as const, reducer: gitReducer };

export const gitSaved: SavedSlice<GitState> = {
  key: 'git',
  perWorkspace: true,
  schema: mapOf(record),
};

/** Whether git is set up for the workspace and this application manages it. */
export function gitManaged(state: GitState | undefined, uuid: string): boolean {
  const settings = state?.[uuid];
  return Boolean(settings?.setupComplete) && settings?.manageGitInVellaris !== false;
}

declare module '@/lib/store/rootReducer' {
  export interface LazyLoadedSlices extends WithSlice<typeof git> {}
}
