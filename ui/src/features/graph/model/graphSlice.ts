import { createSlice } from '@reduxjs/toolkit';
import type { WithSlice } from '@reduxjs/toolkit';
import type { PayloadAction } from '@reduxjs/toolkit';

import { isRecord, mapOf } from '@/lib/read';
import type { SavedSlice } from '@/lib/store/savedSlice';

// The graph view's settings per workspace (the view itself comes later).

export interface GraphSettings {
  forces: { repelForce: number; linkDistance: number; linkStrength: number; centerForce: number };
  display: {
    nodeSizeScale: number;
    linkOpacity: number;
    linkThickness: number;
    labelZoomThreshold: number;
  };
  filters: { hideOrphans: boolean; minConnections: number };
  visibleTypes: Record<'notes' | 'daily' | 'inbox' | 'tags' | 'properties', boolean>;
}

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
});

export const {
  updateGraphForces,
  updateGraphDisplay,
  updateGraphFilters,
  updateGraphVisibleTypes,
  resetGraphSettings,
} = graph.actions;

/** A stored entry over the defaults, group by group. */
function readGraphSettings(value: unknown): GraphSettings | undefined {
  if (!isRecord(value)) return undefined;
  const base = defaultGraphSettings();
  const group = <K extends keyof GraphSettings>(key: K): GraphSettings[K] =>
    isRecord(value[key]) ? { ...base[key], ...value[key] } : base[key];
  return {
    ...value,
    forces: group('forces'),
    display: group('display'),
    filters: group('filters'),
    visibleTypes: group('visibleTypes'),
  };
}

export const graphSaved: SavedSlice<GraphState> = {
  key: 'graph',
  perWorkspace: true,
  schema: mapOf(readGraphSettings),
};

declare module '@/lib/store/rootReducer' {
  export interface LazyLoadedSlices extends WithSlice<typeof graph> {}
}
