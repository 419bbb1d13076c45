// What the editor's wiki links need of the workspace: its files (to resolve
// and name links), the display settings, and the ways to open and create notes.
import { useQuery } from '@tanstack/react-query';
import { useRouter } from '@tanstack/react-router';
import { useContext, useEffect, useMemo, useRef, useSyncExternalStore } from 'react';

import { useToday, weekStartOf } from '@/lib/dates';
import { dbKeys, readFolderConfigs, useDbQuery } from '@/lib/db';
import type { FileRecord, WorkspaceDatabase } from '@/lib/db';
import { createNoteByName, filesSettings } from '@/lib/files';
import { frontmatterCache } from '@/lib/frontmatter';
import {
  bodyTitleFallback,
  displayModeOf,
  inboxDisplayTitle,
  inboxNumberOf,
  indexLinkFiles,
  linkDisplayName,
  newNoteTitleError,
  parseLinkText,
  resolveLink,
} from '@/lib/links';
import type { InboxTexts, LinkDisplayContext, LinkFiles, LinkTarget } from '@/lib/links';
import { notice } from '@/lib/notices';
import { notesRouteToShowTab } from '@/lib/routes';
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
  /** Puts the window on the workspace's notes page, where inbox tabs open from links show. */
  showNotes: () => void;
  workspaceId: string;
  workspacePath: string;
  recent: string[];
  inbox: ReadonlyMap<string, InboxTexts>;
  folderConfigs: Readonly<Record<string, unknown>>;
}

/** The icon a folder shows (its own, else the tree's folder icon) in its colour. */
export interface FolderIcon {
  icon: string;
  color: string | null;
}

const EMPTY: LinkState = {
  files: indexLinkFiles([]),
  fileIds: [],
  defaultFolder: '',
  display: { mode: 'full', fileIds: [], weekStartsOn: 1, today: new Date() },
  openTab: null,
  showNotes: () => undefined,
  workspaceId: '',
  workspacePath: '',
  recent: [],
  inbox: new Map(),
  folderConfigs: {},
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

  /** Inbox captures' numbers and titles by id. */
  get inbox(): ReadonlyMap<string, InboxTexts> {
    return this.state.inbox;
  }

  folderIcon(id: string): FolderIcon {
    const config = this.state.folderConfigs[id] as { icon?: unknown; iconColor?: unknown } | null;
    const icon = typeof config?.icon === 'string' && config.icon ? config.icon : 'FolderIcon';
    const color = typeof config?.iconColor === 'string' ? config.iconColor : null;
    return { icon, color };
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
      ? {
          contentType: 'inbox',
          fileId: id,
          category: 'inbox',
          title: inboxTitleOf(this.state.inbox.get(id)),
        }
      : { fileId: id, forceCreate: true };
    try {
      const { tab } = await openTab(request);
      if (inbox) this.state.showNotes();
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

const inboxTitleOf = (texts: InboxTexts | undefined): string =>
  texts ? inboxDisplayTitle(texts) : 'Inbox';

/** The stored bodies of the inbox captures, for their title fallback. */
const readInboxBodies = async (db: WorkspaceDatabase): Promise<Map<string, string>> =>
  new Map(
    (await db.metadata.where('category').equals('inbox').toArray()).map((row) => [
      row.id,
      typeof row.content === 'string' ? row.content : '',
    ]),
  );

const subscribeFrontmatter = (listener: () => void) =>
  frontmatterCache.subscribe('parsed', listener);
const frontmatterVersion = () => frontmatterCache.version('parsed');

/** Each capture's number and title from its frontmatter, and its body's first line. */
function inboxTextsOf(
  files: readonly FileRecord[],
  bodies: ReadonlyMap<string, string> | undefined,
): Map<string, InboxTexts> {
  const texts = new Map<string, InboxTexts>();
  for (const file of files) {
    if (file.category !== 'inbox' || file.file_type === 'directory') continue;
    const data = frontmatterCache.parsedOf(file.id);
    const title = typeof data?.title === 'string' ? data.title.trim() : '';
    texts.set(file.id, {
      number: inboxNumberOf(data?.inbox_number),
      title,
      fallback: bodyTitleFallback(bodies?.get(file.id) ?? ''),
    });
  }
  return texts;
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
  const inboxBodies = useDbQuery(['wikiLinkInboxBodies', ws], readInboxBodies, {
    enabled: Boolean(ws),
  }).data;
  const parsedVersion = useSyncExternalStore(subscribeFrontmatter, frontmatterVersion);
  // Kept while its texts are the same, so saves elsewhere do not redraw every link.
  const shownInbox = useRef<{ key: string; texts: Map<string, InboxTexts> } | null>(null);
  const inbox = useMemo(
    () => {
      const texts = inboxTextsOf(rows ?? [], inboxBodies);
      const key = JSON.stringify([...texts]);
      if (shownInbox.current?.key !== key) shownInbox.current = { key, texts };
      return shownInbox.current.texts;
    },
    // The cache's version stands for the frontmatter it read.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows, inboxBodies, parsedVersion],
  );
  const folderConfigs = useQuery({
    queryKey: dbKeys.allFolderConfigs(ws),
    queryFn: () => readFolderConfigs(ws),
    enabled: Boolean(ws),
  }).data;
  const panes = useContext(SplitPaneContext);
  const dispatch = useAppDispatch();
  // Editors outside the router (the test harness) open inbox tabs where they are.
  const router = useRouter({ warn: false });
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
        showNotes: () => {
          const to = router && notesRouteToShowTab(router.state.location.pathname, ws);
          if (to) router.navigate({ to }).catch(() => undefined);
        },
        workspaceId: ws,
        workspacePath: path,
        recent: recent ?? [],
        inbox,
        folderConfigs: folderConfigs ?? {},
      },
      rows !== undefined,
    );
  }, [
    context,
    rows,
    recent,
    inbox,
    folderConfigs,
    panes,
    dispatch,
    router,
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
