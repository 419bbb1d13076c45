// The notes tree's data: the live `file` rows, the folder configurations,
// the timestamps while something needs them, and the display files.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';

import { invoke, useHostEvent } from '@/host';
import { dbKeys, readFolderConfigs, useDbQuery } from '@/lib/db';
import type { FileRecord, TimestampRecord, WorkspaceDatabase } from '@/lib/db';
import { buildTree, filterTree, memoizeLast, needsTimes, sortTree } from '@/lib/tree';
import type { FolderConfig, FolderConfigs, Times, TreeNode, TreeSource } from '@/lib/tree';
import { useAppSelector } from '@/lib/store/hooks';

export interface TreeSettings {
  fileSort: string;
  showDotFolders: boolean;
  showAllFileTypesInTree: boolean;
  showFileTimestampsTooltip: boolean;
  showLastModifiedTime: boolean;
  defaultNoteFolder: string;
}

const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

export interface CurrentWorkspace {
  uuid: string;
  path: string;
  name: string;
  settings: TreeSettings;
}

/** The window's workspace and the settings the tree reads, with their defaults. */
export function useTreeWorkspace(): CurrentWorkspace | null {
  const uuid = useAppSelector((state) => state.config.lastUsedWorkspace);
  const record = useAppSelector((state) => state.workspace[uuid]);
  return useMemo(() => {
    if (!record?.path) return null;
    const settings = (record.settings ?? {}) as Record<string, unknown>;
    const files = (
      typeof settings.files === 'object' && settings.files !== null ? settings.files : {}
    ) as Record<string, unknown>;
    return {
      uuid,
      path: record.path,
      name: record.name ?? '',
      settings: {
        fileSort: typeof settings.fileSort === 'string' ? settings.fileSort : 'file_name',
        showDotFolders: flag(files.showDotFolders, true),
        showAllFileTypesInTree: flag(files.showAllFileTypesInTree, false),
        showFileTimestampsTooltip: flag(files.showFileTimestampsTooltip, false),
        showLastModifiedTime: flag(files.showLastModifiedTime, false),
        defaultNoteFolder:
          typeof files.defaultNoteFolder === 'string' ? files.defaultNoteFolder : '',
      },
    };
  }, [uuid, record]);
}

const readNotes = (db: WorkspaceDatabase) => db.file.where('category').equals('notes').toArray();
const readTemplates = (db: WorkspaceDatabase) =>
  db.file.where('category').equals('templates').toArray();

// Parsed configurations are reused while their JSON is unchanged, so the
// sorter's cache holds across refetches that change nothing.
const parsedByText = new Map<string, FolderConfig>();
function stableConfigs(found: Record<string, unknown>): FolderConfigs {
  const configs: Record<string, FolderConfig> = {};
  for (const [id, value] of Object.entries(found)) {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) continue;
    const text = JSON.stringify(value);
    let parsed = parsedByText.get(text);
    if (!parsed) {
      parsed = value as FolderConfig;
      parsedByText.set(text, parsed);
    }
    configs[id] = parsed;
  }
  return configs;
}

const EMPTY_CONFIGS: FolderConfigs = {};
const NO_DISPLAY_FILES: TreeSource[] = [];

/** The folder configurations by folder id, refreshed after each write. */
export function useFolderConfigs(ws: string): FolderConfigs {
  const { data } = useQuery({
    queryKey: dbKeys.allFolderConfigs(ws),
    queryFn: () => readFolderConfigs(ws),
    enabled: Boolean(ws),
  });
  return useMemo(() => (data ? stableConfigs(data) : EMPTY_CONFIGS), [data]);
}

function useDisplayFiles(ws: CurrentWorkspace | null): TreeSource[] {
  const client = useQueryClient();
  const enabled = Boolean(ws?.settings.showAllFileTypesInTree);
  const key = ['displayTreeFiles', ws?.uuid ?? ''];
  const { data } = useQuery({
    queryKey: key,
    queryFn: async (): Promise<TreeSource[]> => {
      try {
        const listed = await invoke('list_display_tree_files', { workspacePath: ws!.path });
        return listed.map((entry) => ({
          id: entry.id,
          name: entry.name,
          file_type: 'file',
          category: 'notes',
        }));
      } catch {
        return [];
      }
    },
    enabled,
  });
  useHostEvent(
    'vellaris://workspace-changed',
    () => {
      client.invalidateQueries({ queryKey: key }).catch(() => undefined);
    },
    enabled,
  );
  return enabled && data ? data : NO_DISPLAY_FILES;
}

// One memo per category, so the notes and the templates trees keep their own.
function memosOf(category: string) {
  const build = memoizeLast(
    (rows: readonly FileRecord[], showDotFolders: boolean, display: readonly TreeSource[]) =>
      buildTree(rows, { showDotFolders, displayFiles: display, category }),
  );
  return { build, sort: memoizeLast(sortTree) };
}
const memos = new Map<string, ReturnType<typeof memosOf>>();
const memoOf = (category: string) => {
  let found = memos.get(category);
  if (!found) {
    found = memosOf(category);
    memos.set(category, found);
  }
  return found;
};
const timesOf = memoizeLast((rows: readonly TimestampRecord[] | undefined) =>
  rows ? new Map<string, Times>(rows.map((row) => [row.id, row])) : undefined,
);

export interface NotesTree {
  /** The sorted tree before the filter. */
  sorted: readonly TreeNode[];
  /** The sorted tree after the filter. */
  shown: readonly TreeNode[];
  configs: FolderConfigs;
  times: ReadonlyMap<string, Times> | undefined;
  loading: boolean;
}

/** The sorted, filtered notes tree (or templates tree) of the workspace. */
export function useNotesTree(
  ws: CurrentWorkspace | null,
  filter: string,
  category: 'notes' | 'templates' = 'notes',
): NotesTree {
  const uuid = ws?.uuid ?? '';
  const notes = category === 'notes';
  const files = useDbQuery(
    notes ? dbKeys.notesFiles(uuid) : dbKeys.filesByCategory(uuid, category),
    notes ? readNotes : readTemplates,
    { enabled: Boolean(ws) },
  );
  const configs = useFolderConfigs(uuid);
  const displayFiles = useDisplayFiles(notes ? ws : null);
  const display = notes ? displayFiles : NO_DISPLAY_FILES;
  const wantTimes =
    Boolean(ws) &&
    (needsTimes(ws!.settings.fileSort, configs) ||
      ws!.settings.showFileTimestampsTooltip ||
      ws!.settings.showLastModifiedTime);
  const stamps = useDbQuery(dbKeys.allTimestamps(uuid), (db) => db.ts.toArray(), {
    enabled: wantTimes,
  });
  const times = wantTimes ? timesOf(stamps.data) : undefined;
  const rows = files.data;
  const sorted = useMemo(() => {
    if (!rows || !ws) return [];
    const { build, sort } = memoOf(category);
    const tree = build(rows, ws.settings.showDotFolders, display);
    return sort(tree, ws.settings.fileSort, configs, times);
  }, [rows, ws, display, configs, times, category]);
  const shown = useMemo(() => filterTree(sorted, filter), [sorted, filter]);
  return { sorted, shown, configs, times, loading: files.isLoading };
}
