// What the menu actions and the opened-file receiver ask of parts of the
// interface that fill these in as they come: the panes and tabs, the file
// service, git synchronisation, the AI panel and the file lists. An empty
// slot makes its action do nothing.

export type TabContentType = 'file' | 'view' | 'chat' | 'graph' | 'inbox';

/** A request of the create-or-activate tab operation. */
export interface CreateTabRequest {
  fileId: string | null;
  contentType: TabContentType;
  category?: string;
  title?: string;
  openedViaNavigation?: boolean;
  forceCreate?: boolean;
}

/** What the actions read of the focused tab. */
export interface FocusedTab {
  contentType: TabContentType;
  fileId: string | null;
  title?: string;
  /** The id its editor registers under, when it shows one. */
  editorId?: string;
}

export interface ActionSlots {
  /** The focused tab of the workspace's layout. */
  focusedTab: ((workspaceUuid: string) => Promise<FocusedTab | null>) | null;
  openTab: ((workspaceUuid: string, request: CreateTabRequest) => Promise<void>) | null;
  /** The note row that has the keyboard in the focused file list, if any. */
  activeListNote: (() => string | null) | null;
  /** A new note or folder in `folder` ("" is the workspace's top). */
  newNote: ((workspaceUuid: string, folder: string) => Promise<void>) | null;
  newFolder: ((workspaceUuid: string, folder: string) => Promise<void>) | null;
  syncNow: ((workspaceUuid: string) => Promise<void>) | null;
  pullChanges: ((workspaceUuid: string) => Promise<void>) | null;
  /** Opens the AI presentation that was used last. */
  openAskPanel: (() => void) | null;
}

export const actionSlots: ActionSlots = {
  focusedTab: null,
  openTab: null,
  activeListNote: null,
  newNote: null,
  newFolder: null,
  syncNow: null,
  pullChanges: null,
  openAskPanel: null,
};
