// The workspace record behind a UUID, as the window's store holds it.
import { filePorts, filesSettings } from '@/lib/files';
import { selectCurrentWorkspaceUuid } from '@/lib/store/selectors';

export interface KnownWorkspace {
  uuid: string;
  path: string;
  customExtensions: string[];
}

/** The workspace with that UUID, or nothing when the store does not know it or its path. */
export function workspaceOf(uuid: string): KnownWorkspace | undefined {
  const record = filePorts().getState()?.workspace[uuid];
  if (!record?.path) return undefined;
  return {
    uuid,
    path: record.path,
    customExtensions: filesSettings(record).allowedExternalFileExtensions,
  };
}

/** The window's current workspace UUID, or the empty text. */
export function currentWorkspaceUuid(): string {
  const state = filePorts().getState();
  return state ? selectCurrentWorkspaceUuid(state) : '';
}
