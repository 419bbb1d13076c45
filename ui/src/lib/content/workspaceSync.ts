// Keeps the workspace database and the content cache true to the workspace
// folder while the window shows it: the folder watcher's batches, resyncs of
// whole categories, and the checks when the window regains the focus or a
// git sync has just changed the files.
import { invoke, listen } from '@/host';
import type { Unlisten, WorkspaceChange } from '@/host';
import {
  databaseOf,
  deleteFile,
  deleteFolder,
  putFile,
  putTimestamps,
  renameFile,
  renameFolder,
  saveNotesData,
  syncCategoryFiles,
  syncFolderConfigs,
  syncTimestamps,
} from '@/lib/db';
import type { NoteData } from '@/lib/db';
import { FILE_CHANGED, absolutePath, filePorts, lastSegment } from '@/lib/files';
import type { FileInternalSave } from '@/lib/files';
import { cachedIdsBelow, dropCachedContent } from '@/lib/files/contentCache';
import { dismissNotice, notice } from '@/lib/notices';
import { closeFileTabs, closeFolderTabs } from '@/lib/panes/layoutService';
import { SET_WORKSPACE_SYNCED_MTIME } from '@/lib/store/actions';
import { SHOW_WORKSPACE_FOLDER_DELETED_DIALOG } from '@/lib/store/commandActions';
import { dbKeys, queryClient } from '@/lib/db';

import { editorStates } from './editorState';
import { cachedNoteIds, noteRowsOf, offerNoteText, refreshOpenNote } from './noteContent';
import { currentWorkspaceUuid, workspaceOf } from './workspaceOf';
import type { KnownWorkspace } from './workspaceOf';

/** Media the attachments folder holds. */
export const ATTACHMENT_EXTENSIONS = [
  'png',
  'jpg',
  'jpeg',
  'gif',
  'svg',
  'webp',
  'mp4',
  'webm',
  'mov',
];
/** Folders the notes listing skips, each as the separator and its name, and "." alone. */
export const NOTES_IGNORED_DIRS = [
  '/node_modules',
  '/.git',
  '/.vscode',
  '/.github',
  '/.vellaris',
  '/Daily',
  '/.templates',
  '/.attachments',
  '/.files',
  '.',
];
/** The categories of a full resync, in order. */
export const FULL_RESYNC_ORDER = [
  'daily',
  'weekly',
  'notes',
  'templates',
  'attachments',
  'files',
  'inbox',
];
/** More changes than this in one category of a batch resync it instead. */
export const BATCH_LIMIT = 20;
/** Notes read again in one back-end call at most. */
export const REEXTRACT_BATCH = 1000;
/** A git sync this recent means the files may have changed under the window. */
export const GIT_SYNC_FRESH_MS = 30_000;
/** The delay between the workspace becoming current and its opening check. */
export const OPEN_DELAY_MS = 100;

type ExtractedBatch = Awaited<ReturnType<typeof invoke<'process_markdown_files'>>>;

export type ListingArgs = Parameters<typeof invoke<'list_files_flat'>>[1];

/** The `list_files_flat` arguments of a category. */
export function listingArgs(workspace: KnownWorkspace, category: string): ListingArgs {
  const base = workspace.path;
  const flat = (folder: string, allowedExtensions: string[]): ListingArgs => ({
    dir: absolutePath(base, folder),
    ignoredDir: [],
    allowedExtensions,
    baseDir: base,
    recursive: false,
    ignoreDotFolders: false,
  });
  switch (category) {
    case 'daily':
      return flat('Daily', ['md']);
    case 'weekly':
      return flat('Daily/Weekly', ['md']);
    case 'monthly':
      // Its notes sit in a folder of their own, like the weekly ones.
      return flat('Daily/Monthly', ['md']);
    case 'notes':
      return {
        dir: base,
        ignoredDir: NOTES_IGNORED_DIRS,
        allowedExtensions: ['md'],
        baseDir: base,
        recursive: true,
        ignoreDotFolders: false,
      };
    case 'templates':
      // Templates may sit in folders of their own; a flat listing would drop their rows.
      return { ...flat('.templates', ['md']), recursive: true };
    case 'attachments':
      return flat('.attachments', ATTACHMENT_EXTENSIONS);
    case 'inbox':
      return flat('.vellaris/inbox', ['md']);
    default:
      return flat('.files', workspace.customExtensions);
  }
}

const isMarkdown = (path: string) => path.endsWith('.md');
const isFolderConfig = (path: string | undefined) =>
  path !== undefined && (path === 'config.json' || path.endsWith('/config.json'));

/** The well-formed changes of a batch payload; anything else is left out. */
/** The warning shown while some folders are walked every few seconds instead of watched. */
export const UNWATCHED_FOLDERS_TITLE = 'Some folders are not watched';

/** The folders a batch says the watcher cannot watch, when it says so. */
export function unwatchedOf(payload: unknown): string[] | undefined {
  const folders = (payload as { unwatched?: unknown } | null)?.unwatched;
  if (!Array.isArray(folders)) return undefined;
  return folders.filter((folder): folder is string => typeof folder === 'string');
}

function unwatchedDescription(folders: readonly string[]): string {
  const which =
    folders.length === 1 ? `"${folders[0]}"` : `${folders.length} folders, such as "${folders[0]}"`;
  return (
    `Changes made by other programs in ${which} show up within a few seconds instead of at once. ` +
    "The system's limit of file watches (fs.inotify.max_user_watches) may be reached."
  );
}

export function changesOf(payload: unknown): WorkspaceChange[] {
  const events = (payload as { events?: unknown } | null)?.events;
  if (!Array.isArray(events)) return [];
  return events.filter(
    (event): event is WorkspaceChange =>
      typeof event === 'object' &&
      event !== null &&
      typeof (event as WorkspaceChange).kind === 'string' &&
      typeof (event as WorkspaceChange).path === 'string' &&
      typeof (event as WorkspaceChange).category === 'string' &&
      ((event as WorkspaceChange).old_path === undefined ||
        typeof (event as WorkspaceChange).old_path === 'string'),
  );
}

/**
 * Whether a removed or renamed path was a folder. The database knows best: a
 * folder row there, or rows below it, make it a folder, and a file row a
 * file. Only a path it never knew goes by its name: a dot after the first
 * character marks a file.
 */
export async function wasFolder(ws: string, path: string): Promise<boolean> {
  const db = databaseOf(ws);
  const row = await db.file.get(path);
  if (row?.file_type === 'directory') return true;
  if (row?.file_type === 'file') return false;
  const below = await db.file.where('id').startsWith(`${path}/`).first();
  if (below) return true;
  return lastSegment(path).indexOf('.', 1) < 0;
}

/** The counts the opening check compares, read in one transaction. */
async function countRows(
  ws: string,
): Promise<{ files: number; metadata: number; plainFiles: number }> {
  const db = databaseOf(ws);
  return db.transaction('r', db.file, db.metadata, async () => {
    const [files, metadata, plainFiles] = await Promise.all([
      db.file.count(),
      db.metadata.count(),
      db.file.where('file_type').equals('file').count(),
    ]);
    return { files, metadata, plainFiles };
  });
}

/** Listings longer than this learn which notes have metadata from the keys alone. */
const KEYS_ONLY_FROM = 64;

/**
 * Which of `ids` have a metadata row. The rows hold whole note texts: a large
 * listing reads the table's keys (one request) instead of every row.
 */
async function metadataIds(ws: string, ids: readonly string[]): Promise<Set<string>> {
  const table = databaseOf(ws).metadata;
  if (ids.length > KEYS_ONLY_FROM) return new Set(await table.toCollection().primaryKeys());
  const rows = await table.bulkGet([...ids]);
  return new Set(ids.filter((_, index) => rows[index] !== undefined));
}

/** Workspaces this window has opened (the opening check runs once per workspace). */
const opened = new Set<string>();

export class WorkspaceSync {
  private disposed = false;
  private readonly unlisteners: Unlisten[] = [];
  private readonly domListeners: [string, EventListener][] = [];
  /** Batches and resyncs run one after another. */
  private chain: Promise<void> = Promise.resolve();
  private openTimer: ReturnType<typeof setTimeout> | undefined;
  private lastGitSync = 0;
  private markOpened: () => void = () => undefined;
  /**
   * Settles once the opening check has decided (and an unchanged workspace's
   * inbox is listed), or at once when this window opened the workspace before:
   * other start-up scans of the folder wait for it rather than slow it down.
   */
  readonly opened: Promise<void> = new Promise((resolve) => {
    this.markOpened = resolve;
  });
  private unwatchedNotice: string | number | undefined;

  constructor(
    readonly ws: string,
    private readonly now: () => number = Date.now,
  ) {}

  /** Starts the watcher and the listeners, and opens the workspace a little later. */
  start(openDelayMs = OPEN_DELAY_MS): void {
    const workspace = workspaceOf(this.ws);
    if (!workspace) return;
    editorStates.switchWorkspace(this.ws);
    invoke('start_workspace_watcher', {
      workspacePath: workspace.path,
      ignoreDotFolders: false,
    }).catch(() => undefined);
    this.listen('vellaris://workspace-changed', (payload) => {
      const unwatched = unwatchedOf(payload);
      if (unwatched) this.warnUnwatched(unwatched);
      const changes = changesOf(payload);
      if (changes.length > 0) this.enqueue(() => this.handleBatch(changes));
    });
    this.listen('window://focus', () => {
      invoke('set_workspace_watcher_focus', { focused: true }).catch(() => undefined);
      this.enqueue(() => this.focusRegained());
    });
    this.listen('window://blur', () => {
      invoke('set_workspace_watcher_focus', { focused: false }).catch(() => undefined);
    });
    this.listen('vellaris-cross-window-file-saved', (payload) => {
      const saved = payload as { workspaceUuid?: unknown; fileId?: unknown; markdown?: unknown };
      if (
        saved?.workspaceUuid === this.ws &&
        typeof saved.fileId === 'string' &&
        typeof saved.markdown === 'string'
      ) {
        offerNoteText(this.ws, saved.fileId, saved.markdown);
      }
    });
    this.listenWindow(FILE_CHANGED, (event) => {
      const fileId = (event as CustomEvent<Partial<FileInternalSave>>).detail?.fileId;
      if (typeof fileId !== 'string') return;
      queryClient()
        ?.invalidateQueries({ queryKey: dbKeys.fileContent(this.ws, fileId), exact: true })
        .catch(() => undefined);
    });
    if (!opened.has(this.ws)) {
      opened.add(this.ws);
      this.openTimer = setTimeout(() => {
        this.enqueue(() => this.open()).finally(this.markOpened);
      }, openDelayMs);
    } else {
      this.markOpened();
    }
  }

  /** Stops the watcher and forgets the workspace's caches. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    clearTimeout(this.openTimer);
    this.markOpened();
    for (const stop of this.unlisteners) stop();
    for (const [name, listener] of this.domListeners) window.removeEventListener(name, listener);
    this.warnUnwatched([]);
    invoke('stop_workspace_watcher', {}).catch(() => undefined);
    queryClient()?.removeQueries({ queryKey: ['fileContent', this.ws] });
    editorStates.switchWorkspace(null);
  }

  /** Shows, replaces or (with no folders) closes the warning about unwatched folders. */
  private warnUnwatched(folders: readonly string[]): void {
    if (this.unwatchedNotice !== undefined) dismissNotice(this.unwatchedNotice);
    this.unwatchedNotice = undefined;
    if (folders.length === 0 || this.disposed) return;
    this.unwatchedNotice = notice.warning(UNWATCHED_FOLDERS_TITLE, {
      description: unwatchedDescription(folders),
      durationMs: Infinity,
    });
  }

  /** Whether answers are still for this window's workspace. */
  alive(): boolean {
    return !this.disposed && currentWorkspaceUuid() === this.ws;
  }

  /** Runs `work` after what is queued; its failure is swallowed. */
  enqueue(work: () => Promise<void>): Promise<void> {
    const next = this.chain.then(() => (this.alive() ? work() : undefined)).catch(() => undefined);
    this.chain = next;
    return next;
  }

  /** Waits for the queued work (tests and callers that need the rows). */
  settled(): Promise<void> {
    return this.chain;
  }

  private listen(event: Parameters<typeof listen>[0], handler: (payload: unknown) => void): void {
    listen(event, ({ payload }) => {
      if (!this.disposed) handler(payload);
    })
      .then((stop) => {
        if (this.disposed) stop();
        else this.unlisteners.push(stop);
      })
      .catch(() => undefined);
  }

  private listenWindow(name: string, listener: EventListener): void {
    if (typeof window === 'undefined') return;
    window.addEventListener(name, listener);
    this.domListeners.push([name, listener]);
  }

  private workspace(): KnownWorkspace {
    const workspace = workspaceOf(this.ws);
    if (!workspace) throw new Error('No workspace path configured');
    return workspace;
  }

  private storedMtime(): number | undefined {
    return filePorts().getState()?.config.workspaceSyncedMtime?.[this.ws];
  }

  /** The opening check: a missing folder is reported, an unchanged one resyncs its inbox only. */
  async open(): Promise<void> {
    const workspace = this.workspace();
    // The rows are counted while the back end looks at the folder: on an
    // unchanged reopen these counts and the inbox listing are all the work.
    const counting = countRows(this.ws);
    counting.catch(() => undefined);
    if (!(await invoke('check_workspace_exists', { path: workspace.path }))) {
      if (!this.alive()) return;
      const record = filePorts().getState()?.workspace[this.ws];
      filePorts().dispatch(SHOW_WORKSPACE_FOLDER_DELETED_DIALOG({ workspace: record }));
      return;
    }
    const mtime = await invoke('get_workspace_dir_mtime', { workspacePath: workspace.path });
    if (!this.alive()) return;
    const stored = this.storedMtime();
    const { files, metadata, plainFiles } = await counting;
    if (stored !== undefined && mtime <= stored && files > 0 && metadata >= plainFiles) {
      await this.resyncCategory('inbox');
    } else {
      // A full resync takes long: what waits for the opening goes alongside.
      this.markOpened();
      await this.fullResync(mtime, false);
    }
  }

  /** Focus regained: a folder changed since the last full resync is resynced whole, else the inbox. */
  async focusRegained(): Promise<void> {
    const workspace = this.workspace();
    const mtime = await invoke('get_workspace_dir_mtime', { workspacePath: workspace.path });
    if (!this.alive()) return;
    const stored = this.storedMtime();
    if (stored === undefined || mtime > stored) await this.fullResync(mtime);
    else await this.resyncCategory('inbox');
    await this.refreshOpenNotes();
  }

  /** A git sync finished at `lastSynced`: a recent one resyncs everything and the open notes. */
  gitSynced(lastSynced: number): Promise<void> {
    if (lastSynced <= this.lastGitSync || this.now() - lastSynced >= GIT_SYNC_FRESH_MS) {
      return Promise.resolve();
    }
    this.lastGitSync = lastSynced;
    return this.enqueue(async () => {
      await this.fullResync();
      await this.refreshOpenNotes();
    });
  }

  /** Checks each note the cache holds against its file. */
  async refreshOpenNotes(): Promise<void> {
    for (const id of cachedNoteIds(this.ws)) {
      if (!this.alive()) return;
      await refreshOpenNote(this.ws, id).catch(() => undefined);
    }
  }

  /** Every category in order, then (when asked) the folder configurations, then the synced time. */
  async fullResync(mtime?: number, scanFolderConfigs = true): Promise<void> {
    const workspace = this.workspace();
    const newest =
      mtime ?? (await invoke('get_workspace_dir_mtime', { workspacePath: workspace.path }));
    for (const category of FULL_RESYNC_ORDER) {
      if (!this.alive()) return;
      await this.resyncCategory(category).catch(() => undefined);
    }
    if (!this.alive()) return;
    if (scanFolderConfigs) await syncFolderConfigs(this.ws, workspace.path);
    if (!this.alive()) return;
    filePorts().dispatch(SET_WORKSPACE_SYNCED_MTIME({ workspaceUuid: this.ws, mtime: newest }));
  }

  /** Lists one category, brings its rows in line and re-extracts what changed or was asked for. */
  async resyncCategory(category: string, requested: readonly string[] = []): Promise<void> {
    const workspace = this.workspace();
    const [entries, timestamps] = await invoke('list_files_flat', listingArgs(workspace, category));
    if (!this.alive()) return;
    const { staleIds } = await syncCategoryFiles(category, entries, this.ws);
    await this.forgetNotes(staleIds, false);
    const changed = await syncTimestamps(timestamps, this.ws);
    const files = entries.filter((entry) => entry.file_type === 'file').map((entry) => entry.id);
    const listed = new Set(files);
    const known = await metadataIds(this.ws, files);
    const wanted = new Set([
      ...changed.filter((id) => listed.has(id)),
      ...requested.filter((id) => listed.has(id)),
      ...files.filter((id) => !known.has(id)),
    ]);
    await this.reextract([...wanted].filter(isMarkdown));
  }

  /** Reads notes again: one by itself, several in batches with the left-overs one by one. */
  async reextract(ids: readonly string[]): Promise<void> {
    if (ids.length === 0 || !this.alive()) return;
    if (ids.length === 1) {
      await this.reextractOne(ids[0]!);
      return;
    }
    // Bounded batches keep each answer (whole note texts) to a few megabytes.
    // The next batch is read while the last one is stored: the back end and
    // the browser's database then work side by side.
    const batches: string[][] = [];
    for (let at = 0; at < ids.length; at += REEXTRACT_BATCH) {
      batches.push(ids.slice(at, at + REEXTRACT_BATCH));
    }
    let next = this.extractBatch(batches[0]!);
    for (let index = 0; index < batches.length; index += 1) {
      const answer = await next;
      if (!this.alive()) return;
      if (index + 1 < batches.length) next = this.extractBatch(batches[index + 1]!);
      await this.storeBatch(batches[index]!, answer);
    }
  }

  /** One batch read by the back end; null when the call failed. */
  private extractBatch(ids: readonly string[]): Promise<ExtractedBatch | null> {
    const workspace = this.workspace();
    return invoke('process_markdown_files', {
      fileIds: [...ids],
      directory: workspace.path,
      customExtensions: workspace.customExtensions,
    }).catch(() => null);
  }

  /** Stores a batch's answer; ids it left out, or all of them when it failed, are read one by one. */
  private async storeBatch(ids: readonly string[], answer: ExtractedBatch | null): Promise<void> {
    if (answer === null) {
      for (const id of ids) await this.reextractOne(id);
      return;
    }
    const [metadata, frontmatter, timestamps] = answer;
    const notes: NoteData[] = [];
    const answered = new Set<string>();
    metadata.forEach((meta, index) => {
      const ts = timestamps[index];
      if (!ts) return;
      answered.add(meta.id);
      const note = noteRowsOf(
        meta.id,
        {
          category: meta.category,
          links: meta.linked,
          tasks: meta.tasks,
          tags: meta.tags,
          markdown: meta.content,
        },
        frontmatter[index]?.data,
        ts,
      );
      notes.push(note);
      if (typeof meta.content === 'string') offerNoteText(this.ws, meta.id, meta.content);
    });
    await saveNotesData(notes, this.ws);
    for (const id of ids) if (!answered.has(id)) await this.reextractOne(id);
  }

  private async reextractOne(id: string): Promise<void> {
    if (!this.alive()) return;
    const workspace = this.workspace();
    let extraction;
    try {
      extraction = await invoke('read_and_extract', {
        id,
        baseDir: workspace.path,
        customExtensions: workspace.customExtensions,
      });
    } catch {
      return; // gone or unreadable; the next listing settles its rows
    }
    if (!this.alive()) return;
    const [content, { frontmatter }, ts] = extraction;
    offerNoteText(this.ws, id, content.markdown ?? '');
    await saveNotesData([noteRowsOf(id, content, frontmatter, ts)], this.ws);
  }

  /** Closes the notes' tabs and drops their caches; `rows` also deletes their rows. */
  private async forgetNotes(ids: readonly string[], rows: boolean): Promise<void> {
    for (const id of ids) {
      await closeFileTabs(this.ws, id).catch(() => 0);
      if (rows) await deleteFile(id, this.ws);
    }
    dropCachedContent(this.ws, ids);
    editorStates.drop(ids);
  }

  /** One watcher batch: folder configurations last, each category in turn. */
  async handleBatch(changes: readonly WorkspaceChange[]): Promise<void> {
    let configs = false;
    const groups = new Map<string, WorkspaceChange[]>();
    for (const change of changes) {
      if (isFolderConfig(change.path) || isFolderConfig(change.old_path)) {
        configs = true;
        continue;
      }
      const group = groups.get(change.category);
      if (group) group.push(change);
      else groups.set(change.category, [change]);
    }
    for (const [category, group] of groups) {
      if (!this.alive()) return;
      await this.handleGroup(category, group).catch(() => undefined);
    }
    if (configs && this.alive()) {
      await syncFolderConfigs(this.ws, this.workspace().path);
    }
  }

  private async handleGroup(category: string, group: readonly WorkspaceChange[]): Promise<void> {
    const rereads = (change: WorkspaceChange) =>
      change.kind === 'modify' || change.kind === 'reconcile';
    const structural = group.filter((change) => !rereads(change)).length;
    if (structural > BATCH_LIMIT || group.some((change) => change.kind === 'reconcile')) {
      const requested = group
        .filter((change) => rereads(change) && isMarkdown(change.path))
        .map((change) => change.path);
      await this.resyncCategory(category, requested);
      return;
    }
    const queued = new Set<string>();
    for (const change of group) {
      if (!this.alive()) return;
      try {
        await this.handleChange(change, queued);
      } catch {
        await this.resyncCategory(category, isMarkdown(change.path) ? [change.path] : []);
        return;
      }
    }
    await this.reextract([...queued]);
  }

  private async handleChange(change: WorkspaceChange, queued: Set<string>): Promise<void> {
    const { path } = change;
    switch (change.kind) {
      case 'create': {
        const workspace = this.workspace();
        const [entry, ts] = await invoke('get_table_file_meta_async', {
          path: absolutePath(workspace.path, path),
          baseDir: workspace.path,
        });
        if (!this.alive()) return;
        await putFile(entry, this.ws);
        await putTimestamps(ts, this.ws);
        if (isMarkdown(path)) queued.add(path);
        return;
      }
      case 'modify':
      case 'reconcile':
        if (isMarkdown(path)) queued.add(path);
        return;
      case 'remove':
        if (await wasFolder(this.ws, path)) {
          await closeFolderTabs(this.ws, path);
          const below = await deleteFolder(path, this.ws);
          const cached = cachedIdsBelow(this.ws, path);
          dropCachedContent(this.ws, [path, ...below, ...cached]);
          editorStates.drop([
            path,
            ...below,
            ...editorStates.cachedIds().filter((id) => id.startsWith(`${path}/`)),
          ]);
        } else {
          await this.forgetNotes([path], true);
        }
        return;
      case 'rename': {
        const from = change.old_path;
        if (from === undefined) return;
        if (await wasFolder(this.ws, from)) {
          await renameFolder(from, path, this.ws);
          dropCachedContent(this.ws, cachedIdsBelow(this.ws, from));
        } else {
          await renameFile(from, path, this.ws);
          dropCachedContent(this.ws, [from]);
          if (isMarkdown(path)) queued.add(path);
        }
        return;
      }
      default:
        return;
    }
  }
}

let active: WorkspaceSync | null = null;

/** Synchronises the window's workspace `ws` (the pane provider's idle work); another one stops. */
export function syncWorkspace(ws: string): WorkspaceSync | null {
  if (active?.ws === ws && active.alive()) return active;
  active?.dispose();
  active = null;
  if (!workspaceOf(ws)) return null;
  active = new WorkspaceSync(ws);
  active.start();
  return active;
}

/** The window leaves the workspace (a switch, or the shell going away). */
export function leaveWorkspace(ws?: string): void {
  if (!active || (ws !== undefined && active.ws !== ws)) return;
  active.dispose();
  active = null;
}

/** The store's record of a finished git sync of `ws`. */
export function gitSyncFinished(ws: string, lastSynced: number): void {
  if (active?.ws === ws) active.gitSynced(lastSynced).catch(() => undefined);
}

export const activeWorkspaceSync = (): WorkspaceSync | null => active;

/** Lets a window open a workspace again (tests). */
export function forgetOpenedWorkspaces(): void {
  opened.clear();
}
