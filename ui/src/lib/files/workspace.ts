// The workspace the file service works in: the window's current one.
import { selectCurrentWorkspace } from '@/lib/store/selectors';
import type { WorkspaceRecord } from '@/lib/store/types';

import { filePorts } from './ports';
import { filesSettings } from './settings';
import type { FilesSettings } from './settings';

export interface FileWorkspace {
  uuid: string;
  path: string;
  record: WorkspaceRecord;
  settings: FilesSettings;
}

export class FileServiceError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'FileServiceError';
  }
}

/** The current workspace; "No workspace selected" / "No workspace path configured" otherwise. */
export function currentFileWorkspace(): FileWorkspace {
  const state = filePorts().getState();
  const record = state ? selectCurrentWorkspace(state) : undefined;
  if (!state || !record) throw new FileServiceError('No workspace selected');
  if (!record.path) throw new FileServiceError('No workspace path configured');
  return {
    uuid: state.config.lastUsedWorkspace,
    path: record.path,
    record,
    settings: filesSettings(record),
  };
}

/** The text of a failure, whatever was thrown. */
export const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : String(error);
