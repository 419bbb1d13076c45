// What the editor's wiki links need of the workspace: its files (to resolve
// and name links), the display settings, and the ways to open and create notes.
import { useContext, useEffect, useMemo } from 'react';

import { useToday, weekStartOf } from '@/lib/dates';
import { dbKeys, useDbQuery } from '@/lib/db';
import type { FileRecord, WorkspaceDatabase } from '@/lib/db';
import { createNoteByName, filesSettings } from '@/lib/files';
import {
  displayModeOf,
  indexLinkFiles,
  linkDisplayName,
  newNoteTitleError,
  parseLinkText,
  resolveLink,
} from '@/lib/links';
import type { LinkDisplayContext, LinkFiles, LinkTarget } from '@/lib/links';
import { notice } from '@/lib/notices';
import { SplitPaneContext, openTab as openTabIn } from '@/lib/panes';
import type { TabRequest, TabResult } from '@/lib/panes';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

import { requestHeading } from './headingRequests';

export type ShownLink =
  | { kind: 'note'; id: string; text: string; anchor: string | null }
  | { kind: 'folder'; id: string; text: string }
  | { kind: 'missing'; id: string; text: string; reason: string | null };

interface LinkState {
  files: LinkFiles;
  fileIds: string[];
  defaultFolder: string;
  display: LinkDisplayContext;
  openTab: ((request: TabRequest) => Promise<TabResult>) | null;
  workspaceId: string;
  workspacePath: string;
  recent: string[];
}

const EMPTY: LinkState = {
  files: indexLinkFiles([]),
  fileIds: [],
  defaultFolder: '',
  display: { mode: 'full', fileIds: [], weekStartsOn: 1, today: new Date() },
  openTab: null,
  workspaceId: '',
  workspacePath: '',
  recent: [],
};

/** One per editor: node views read it and redraw when it changes. */
export class WikiLinkContext {
  private state: LinkState = EMPTY;
  private readonly listeners = new Set<() => void>();
  /** The ids of every file, once files have loaded. */
  loaded = false;

  update(next: LinkState, loaded: boolean): void {
    this.state = next;
    this.loaded = loaded;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get workspace(): { id: string; path: string } {
    return { id: this.state.workspaceId, path: this.state.workspacePath };
  }

  get files(): LinkFiles {
    return this.state.files;
  }

  get displayContext(): LinkDisplayContext {
    return this.state.display;
  }

  /** Notes opened lately, newest first. */
  get recent(): readonly string[] {
    return this.state.recent;
  }

  resolve(title: string): LinkTarget {
    return resolveLink(title, this.state.files, this.state.defaultFolder);
  }

  /** How the link `title` shows now. */
  show(title: string): ShownLink {
    const target = this.resolve(title);
    const { anchor } = parseLinkText(title);
    if (target.kind === 'folder') {
      return { kind: 'folder', id: target.id, text: parseLinkText(title).alias ?? target.id };
    }
    if (target.kind === 'missing') {
      const { note, alias } = parseLinkText(title);
      return {
        kind: 'missing',
        id: target.id,
        text: alias ?? (anchor ? `${note} › ${anchor}` : note),
        reason: newNoteTitleError(note),
      };
    }
    return {
      kind: 'note',
      id: target.id,
      text: linkDisplayName(title, target.id, this.state.display),
      anchor,
    };
  }

  /** Opens the note in a tab of the focused pane, scrolled to `anchor`. */
  async open(id: string, anchor: string | null): Promise<void> {
    const openTab = this.state.openTab;
    if (!openTab) return;
    const file = this.state.files.byId.get(id);
    const inbox = file?.category === 'inbox';
    const request: TabRequest = inbox
      ? { contentType: 'inbox', fileId: id, category: 'inbox', title: 'Inbox' }
      : { fileId: id, forceCreate: true };
    try {
      const { tab } = await openTab(request);
      if (anchor) requestHeading(tab.id, anchor);
    } catch (error) {
      notice.error(`Failed to open note - ${(error as Error).message}`);
    }
  }

  /** Makes the note a missing link names; the link resolves once the file is listed. */
  async create(title: string): Promise<void> {
    const { note } = parseLinkText(title);
    const reason = newNoteTitleError(note);
    if (reason) {
      notice.error(`Cannot create note: ${reason}`);
      return;
    }
    const outcome = await createNoteByName(`${note}.md`);
    if (!outcome.ok) notice.error(outcome.error);
  }
}

const readFiles = (db: WorkspaceDatabase): Promise<FileRecord[]> => db.file.toArray();
const readRecent = async (db: WorkspaceDatabase): Promise<string[]> =>
  (await db.recents.orderBy('order').reverse().toArray())
    .filter((row) => row.contentType === 'file' || row.contentType === 'inbox')
    .map((row) => row.id);

/** Keeps `context` in step with the workspace's files, settings and panes. */
export function useWikiLinkContext(): WikiLinkContext {
  const context = useMemo(() => new WikiLinkContext(), []);
  const record = useAppSelector(selectCurrentWorkspace);
  const ws = record?.uuid ?? '';
  const rows = useDbQuery(dbKeys.allFiles(ws), readFiles, { enabled: Boolean(ws) }).data;
  const recent = useDbQuery(['wikiLinkRecents', ws], readRecent, { enabled: Boolean(ws) }).data;
  const panes = useContext(SplitPaneContext);
  const dispatch = useAppDispatch();
  const today = useToday();
  const mode = displayModeOf(workspaceSetting(record, 'editor', 'wikilinkDisplayMode', 'full'));
  const dateFormat = workspaceSetting<unknown>(record, 'interface', 'dateFormat', undefined);
  const weekStartsOn = weekStartOf(workspaceSetting(record, 'interface', 'weekStartsOn', 1));
  const defaultFolder = filesSettings(record).defaultNoteFolder;
  const path = record?.path ?? '';
  useEffect(() => {
    const files = rows ?? [];
    const fileIds = files.filter((row) => row.file_type !== 'directory').map((row) => row.id);
    context.update(
      {
        files: indexLinkFiles(files),
        fileIds,
        defaultFolder,
        display: { mode, fileIds, dateFormat, weekStartsOn, today },
        // Outside the panes (the inbox pane, focus mode) the note opens in the focused pane.
        openTab: panes
          ? (request) => panes.actions.createOrActivateTab(request)
          : (request) => openTabIn(request, { workspaceId: ws, focusedPaneId: null, dispatch }),
        workspaceId: ws,
        workspacePath: path,
        recent: recent ?? [],
      },
      rows !== undefined,
    );
  }, [
    context,
    rows,
    recent,
    panes,
    dispatch,
    mode,
    dateFormat,
    weekStartsOn,
    defaultFolder,
    today,
    ws,
    path,
  ]);
  return context;
}
