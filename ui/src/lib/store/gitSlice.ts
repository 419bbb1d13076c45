import { createReducer } from '@reduxjs/toolkit';

import * as a from './actions';
import { entryChangesFor } from './entries';
import type { GitSettings } from './types';

export type GitState = Record<string, GitSettings>;

export const gitReducer = createReducer<GitState>({}, (builder) => {
  builder
    .addCase(a.UPDATE_GIT_SETTINGS, (state, { payload }) => {
      state[payload.uuid] = { ...state[payload.uuid], ...payload.data };
    })
    .addCase(a.DELETE_GIT_SETTINGS, (state, { payload }) => {
      delete state[payload.uuid];
    })
    .addCase(a.SYNC_WORKSPACE_ENTRIES, (state, { payload }) => {
      for (const change of entryChangesFor(payload, 'git')) {
        if (change.value === null) delete state[change.uuid];
        else state[change.uuid] = change.value as GitSettings;
      }
    });
});
