// What the file service needs of the rest of the window, handed in by the app
// when its store exists: the tab updaters of the panes, the notice layer and
// the flush of pending editor saves. The defaults below stand in where no
// window is (unit tests, a window tearing down).
import type { Dispatch, UnknownAction } from '@reduxjs/toolkit';

import type { RootState } from '@/lib/store/rootReducer';

export interface FileNotices {
  success(text: string): void;
  error(text: string): void;
}

/** A note to open in a tab. */
export interface NoteToOpen {
  fileId: string;
  category: string;
  /** The note's name without `.md`. */
  title: string;
  /** A note just made: the editor may start with its title selected. */
  isNew: boolean;
}

export interface FileTabUpdaters {
  openNote(workspaceUuid: string, note: NoteToOpen): Promise<void>;
  /** The tabs of note `oldId` now show `newId`, titled by its name without `.md`. */
  renameFile(workspaceUuid: string, oldId: string, newId: string): Promise<void>;
  /** The tabs of every note below `oldId` now show the same path below `newId`. */
  renameFolder(workspaceUuid: string, oldId: string, newId: string): Promise<void>;
  closeFile(workspaceUuid: string, id: string): Promise<void>;
  /** Closes the tabs of the folder's notes and of everything below it. */
  closeFolder(workspaceUuid: string, id: string): Promise<void>;
}

export interface FileServicePorts {
  getState(): RootState | undefined;
  dispatch: Dispatch<UnknownAction>;
  notices: FileNotices;
  tabs: FileTabUpdaters;
  /** Writes what open editors of these notes still hold (all editors without ids). */
  flushPendingSaves(fileIds?: readonly string[]): Promise<void>;
  /** Lets the tree put a new folder's name into editing (`folderId`, `rename` "true"). */
  startFolderRename(folderId: string): void;
}

const NO_TABS: FileTabUpdaters = {
  openNote: async () => undefined,
  renameFile: async () => undefined,
  renameFolder: async () => undefined,
  closeFile: async () => undefined,
  closeFolder: async () => undefined,
};

const CONSOLE_NOTICES: FileNotices = {
  success: (text) => console.info(text),
  error: (text) => console.warn(text),
};

function defaults(): FileServicePorts {
  return {
    getState: () => undefined,
    dispatch: (action) => action,
    notices: CONSOLE_NOTICES,
    tabs: NO_TABS,
    flushPendingSaves: async () => undefined,
    startFolderRename: () => undefined,
  };
}

let ports: FileServicePorts = defaults();

/** Fills (some of) the service's ports; later calls replace only what they give. */
export function configureFileService(given: Partial<FileServicePorts>): void {
  ports = { ...ports, ...given };
}

/** Back to the stand-ins (tests, a window tearing down). */
export function resetFileService(): void {
  ports = defaults();
}

export const filePorts = (): FileServicePorts => ports;
