import { createSlice } from '@reduxjs/toolkit';
import type { PayloadAction } from '@reduxjs/toolkit';

import { SYNC_WORKSPACE_ENTRIES } from './actions';
import { entryChangesFor } from './entries';
import type { GraphSettings } from './types';

export type GraphState = Record<string, GraphSettings>;

export function defaultGraphSettings(): GraphSettings {
  return {
    forces: { repelForce: -600, linkDistance: 80, linkStrength: 0.7, centerForce: 1 },
    display: { nodeSizeScale: 1, linkOpacity: 0.6, linkThickness: 1, labelZoomThreshold: 0.8 },
    filters: { hideOrphans: false, minConnections: 0 },
    visibleTypes: { notes: true, daily: true, inbox: true, tags: true, properties: true },
  };
}

function entryOf(state: GraphState, uuid: string): GraphSettings {
  return (state[uuid] ??= defaultGraphSettings());
}

export const graph = createSlice({
  name: 'graph',
  initialState: {} as GraphState,
  reducers: {
    updateGraphForces(
      state,
      {
        payload,
      }: PayloadAction<{ workspaceUuid: string; forces: Partial<GraphSettings['forces']> }>,
    ) {
      const entry = entryOf(state, payload.workspaceUuid);
      entry.forces = { ...entry.forces, ...payload.forces };
    },
    updateGraphDisplay(
      state,
      {
        payload,
      }: PayloadAction<{ workspaceUuid: string; display: Partial<GraphSettings['display']> }>,
    ) {
      const entry = entryOf(state, payload.workspaceUuid);
      entry.display = { ...entry.display, ...payload.display };
    },
    updateGraphFilters(
      state,
      {
        payload,
      }: PayloadAction<{ workspaceUuid: string; filters: Partial<GraphSettings['filters']> }>,
    ) {
      const entry = entryOf(state, payload.workspaceUuid);
      entry.filters = { ...entry.filters, ...payload.filters };
    },
    updateGraphVisibleTypes(
      state,
      {
        payload,
      }: PayloadAction<{
        workspaceUuid: string;
        visibleTypes: Partial<GraphSettings['visibleTypes']>;
      }>,
    ) {
      const entry = entryOf(state, payload.workspaceUuid);
      entry.visibleTypes = {
        ...defaultGraphSettings().visibleTypes,
        ...entry.visibleTypes,
        ...payload.visibleTypes,
      };
    },
    resetGraphSettings(state, { payload }: PayloadAction<{ workspaceUuid: string }>) {
      state[payload.workspaceUuid] = defaultGraphSettings();
    },
  },
  extraReducers: (builder) => {
    builder.addCase(SYNC_WORKSPACE_ENTRIES, (state, { payload }) => {
      for (const change of entryChangesFor(payload, 'graph')) {
        if (change.value === null) delete state[change.uuid];
        else state[change.uuid] = change.value as GraphSettings;
      }
    });
  },
});
