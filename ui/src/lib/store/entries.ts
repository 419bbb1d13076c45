import type { WorkspaceEntryChange, WorkspaceEntryMap } from './types';

/** The changes of one map, with malformed ones dropped. */
export function entryChangesFor(
  changes: readonly WorkspaceEntryChange[],
  map: WorkspaceEntryMap,
): WorkspaceEntryChange[] {
  return changes.filter(
    (change) =>
      change.map === map &&
      typeof change.uuid === 'string' &&
      change.uuid !== '' &&
      (change.value === null || (typeof change.value === 'object' && !Array.isArray(change.value))),
  );
}

/** The entries that differ between two versions of one map (null: removed). */
export function diffEntries(
  map: WorkspaceEntryMap,
  before: Record<string, unknown>,
  after: Record<string, unknown>,
): WorkspaceEntryChange[] {
  if (before === after) return [];
  const changes: WorkspaceEntryChange[] = [];
  for (const [uuid, value] of Object.entries(after)) {
    if (before[uuid] !== value) changes.push({ map, uuid, value });
  }
  for (const uuid of Object.keys(before)) {
    if (!(uuid in after)) changes.push({ map, uuid, value: null });
  }
  return changes;
}
