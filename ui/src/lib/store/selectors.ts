import type { RootState } from './rootReducer';
import type { WorkspaceRecord } from './types';

export const selectCurrentWorkspaceUuid = (state: RootState): string =>
  state.config.lastUsedWorkspace;

export const selectCurrentWorkspace = (state: RootState): WorkspaceRecord | undefined =>
  state.workspace[state.config.lastUsedWorkspace];

export const selectWorkspaces = (state: RootState) => state.workspace;

/** Known workspaces by `order` (absent orders count as 0). */
export function workspacesByOrder(workspaces: Record<string, WorkspaceRecord>): WorkspaceRecord[] {
  return Object.values(workspaces).sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
}

/** A setting of the current workspace, read with its default at the point of use. */
export function workspaceSetting<T>(
  record: WorkspaceRecord | undefined,
  group: string,
  key: string,
  fallback: T,
): T {
  const section = record?.settings?.[group];
  if (typeof section !== 'object' || section === null) return fallback;
  const value = (section as Record<string, unknown>)[key];
  return value === undefined ? fallback : (value as T);
}

export const selectHideAi = (state: RootState): boolean =>
  workspaceSetting(selectCurrentWorkspace(state), 'interface', 'hideAi', false);
