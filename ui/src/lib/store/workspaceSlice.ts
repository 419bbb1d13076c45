import { createReducer } from '@reduxjs/toolkit';

import * as a from './actions';
import { fillMissingOrders, nextOrder } from './configSlice';
import type { WorkspaceRecord, WorkspaceSettings } from './types';

export type WorkspaceState = Record<string, WorkspaceRecord>;

const RECENTLY_SEARCHED_LIMIT = 10;
const DEEP_MERGED_GROUPS = ['quickCapture', 'sidebar'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Shallow merge; `quickCapture` and `sidebar` merge one level deeper when both sides have them. */
export function mergeWorkspaceSettings(
  current: WorkspaceSettings,
  change: WorkspaceSettings,
): WorkspaceSettings {
  const merged = { ...current, ...change };
  for (const group of DEEP_MERGED_GROUPS) {
    const before = current[group];
    const after = change[group];
    if (isObject(before) && isObject(after)) merged[group] = { ...before, ...after };
  }
  return merged;
}

function aiOf(record: WorkspaceRecord): Record<string, unknown> {
  record.settings ??= {};
  if (!isObject(record.settings.ai)) record.settings.ai = {};
  return record.settings.ai as Record<string, unknown>;
}

function mergeInto(target: Record<string, unknown>, key: string, value: WorkspaceSettings): void {
  target[key] = { ...(isObject(target[key]) ? target[key] : {}), ...value };
}

export const workspaceReducer = createReducer<WorkspaceState>({}, (builder) => {
  builder
    .addCase(a.CREATE_WORKSPACE_SETTINGS, (state, { payload }) => {
      const order = nextOrder(state, payload.data.order);
      state[payload.uuid] = { ...payload.data, order };
    })
    .addCase(a.UPDATE_WORKSPACE_DETAILS, (state, { payload }) => {
      fillMissingOrders(state);
      const current = state[payload.uuid];
      if (current) state[payload.uuid] = { ...current, ...payload.details };
    })
    .addCase(a.UPDATE_WORKSPACE_SETTINGS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (current)
        current.settings = mergeWorkspaceSettings(current.settings ?? {}, payload.settings);
    })
    .addCase(a.DELETE_WORKSPACE_SETTINGS, (state, { payload }) => {
      delete state[payload.uuid];
    })
    .addCase(a.UPDATE_RECENTLY_SEARCHED, (state, { payload }) => {
      const current = state[payload.workspaceUuid];
      if (!current) return;
      const list = (current.recentlySearched ?? []).filter((query) => query !== payload.query);
      current.recentlySearched = [payload.query, ...list].slice(0, RECENTLY_SEARCHED_LIMIT);
    })
    .addCase(a.CLEAR_RECENTLY_SEARCHED, (state, { payload }) => {
      const current = state[payload.workspaceUuid];
      if (current) current.recentlySearched = [];
    })
    .addCase(a.UPDATE_OPEN_AI_SETTINGS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (current) mergeInto(aiOf(current), 'openai', payload.settings);
    })
    .addCase(a.UPDATE_PROVIDER_SETTINGS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (current) mergeInto(aiOf(current), payload.provider, payload.settings);
    })
    .addCase(a.UPDATE_ASK_ASSISTANT_SETTINGS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (current) mergeInto(aiOf(current), 'askAssistant', payload.settings);
    })
    .addCase(a.UPDATE_CUSTOM_ENDPOINTS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (current) aiOf(current).customEndpoints = payload.endpoints;
    })
    .addCase(a.UPDATE_WORKSPACE_ALLOWED_EXTERNAL_FILE_EXTENSIONS, (state, { payload }) => {
      const current = state[payload.uuid];
      if (!current) return;
      current.settings ??= {};
      const files = isObject(current.settings.files) ? current.settings.files : {};
      const list = Array.isArray(files.allowedExternalFileExtensions)
        ? (files.allowedExternalFileExtensions as unknown[])
        : [];
      current.settings.files = {
        ...files,
        allowedExternalFileExtensions:
          payload.type === 'add'
            ? [...list, payload.extension]
            : list.filter((extension) => extension !== payload.extension),
      };
    })
    .addCase(a.REORDER_WORKSPACES, (state, { payload }) => {
      payload.workspaceUuids.forEach((uuid, index) => {
        const entry = state[uuid];
        if (entry) entry.order = index;
      });
    });
});
