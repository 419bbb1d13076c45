// The notes tree: virtual rows with selection, keys, rename in place, drag
// and drop, context menus and the bulk toolbar.
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { Range } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { DragEvent, KeyboardEvent, MouseEvent } from 'react';

import { invoke } from '@/host';
import { noteOpenLink } from '@/lib/deepLinkUrl';
import {
  absolutePath,
  createFolder,
  createNote,
  deleteEntity,
  duplicateFile,
  duplicateFolder,
  importDroppedMarkdown,
  moveFile,
  moveFolder,
  noteLinkForm,
  renameFile,
  renameFolder,
  requestDelete,
  withoutMd,
} from '@/lib/files';
import { errorText } from '@/lib/files/workspace';
import { useLockedNotes, usePinnedNotes } from '@/lib/frontmatter';
import { hasMainModifier } from '@/lib/keys';
import { notice } from '@/lib/notices';
import { endPaneDrag, startPaneDrag, useSplitPaneActions } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';
import {
  DEFAULT_SORT,
  INVALID_NAME,
  ROW_HEIGHT,
  SORT_METHODS,
  dragText,
  draggedIds,
  dropPlan,
  existsMessage,
  isFolderNode,
  isInvalidName,
  moveTargets,
  parentOf,
  plannedMoves,
  rangeBetween,
  selectionRoots,
  shortSince,
  tooltipTime,
  virtualRange,
  visibleRows,
} from '@/lib/tree';
import type { Entry, FolderConfigs, Times, TreeNode, TreeRow } from '@/lib/tree';

import { readFolderConfig, setFolderIcon, setFolderSort, togglePinFolder } from './folderConfig';
import { noteFlagEntries } from './noteFlags';
import { NotesTreeRow } from './NotesTreeRow';
import type { Renaming, RowActions } from './NotesTreeRow';
import { BulkDeleteDialog, ContextMenu, IconPickerDialog, MovePicker } from './overlays';
import type { MenuEntry } from './overlays';
import type { CurrentWorkspace } from './useNotesTree';

/** The tree's own drag data: the dragged ids, one per line. */
export const TREE_ITEMS_TYPE = 'application/x-vellaris-tree-items';
export const WIKILINK_TYPE = 'application/x-vellaris-wikilink';
const HOVER_EXPAND_MS = 700;

interface Menu {
  x: number;
  y: number;
  entries: MenuEntry[];
}

interface MoveRequest {
  title: string;
  roots: Entry[];
}

const entryOf = (node: TreeNode): Entry => ({ id: node.id, isFolder: isFolderNode(node) });

function folderIds(nodes: readonly TreeNode[], into: string[] = []): string[] {
  for (const node of nodes) {
    if (isFolderNode(node)) {
      into.push(node.id);
      folderIds(node.children, into);
    }
  }
  return into;
}

export interface NotesTreeProps {
  ws: CurrentWorkspace;
  sorted: readonly TreeNode[];
  shown: readonly TreeNode[];
  configs: FolderConfigs;
  times: ReadonlyMap<string, Times> | undefined;
  filter: string;
  expanded: ReadonlySet<string>;
  setExpanded(update: (current: Set<string>) => Set<string>): void;
  onOpenFilter(): void;
  loading: boolean;
}

export function NotesTree(props: NotesTreeProps) {
  const { ws, sorted, shown, configs, times, filter, expanded, setExpanded } = props;
  const zoom = useAppSelector((state) => (state.config.zoomLevel ?? 100) / 100);
  const workspaces = useAppSelector((state) => state.workspace);
  const panes = useSplitPaneActions();
  const navigate = useNavigate();
  const search = useRouterState({
    select: (state) => state.location.search as Record<string, unknown>,
  });

  const filtering = filter.trim() !== '';
  const rows = useMemo(() => visibleRows(shown, expanded, filtering), [shown, expanded, filtering]);
  const [selected, setSelected] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<Renaming | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const pinnedNotes = usePinnedNotes();
  const lockedNotes = useLockedNotes();
  const [move, setMove] = useState<MoveRequest | null>(null);
  const [bulkDelete, setBulkDelete] = useState(false);
  const [iconFor, setIconFor] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const hoverTimer = useRef<{ id: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const rowHeight = ROW_HEIGHT * zoom;

  const byId = useMemo(() => new Map(rows.map((row) => [row.node.id, row])), [rows]);
  const selectedRows = useMemo(
    () => selected.map((id) => byId.get(id)?.node).filter((node): node is TreeNode => !!node),
    [selected, byId],
  );
  const roots = useMemo(() => selectionRoots(selectedRows.map(entryOf)), [selectedRows]);
  const allFolders = useMemo(() => folderIds(sorted), [sorted]);

  // Stable options: the virtualizer measures every row again when they change.
  const estimateSize = useCallback(() => rowHeight, [rowHeight]);
  const getItemKey = useCallback((index: number) => rows[index]?.node.id ?? index, [rows]);
  const rangeExtractor = useCallback((range: Range) => {
    const span = virtualRange(range.startIndex, range.endIndex - range.startIndex + 1, range.count);
    if (!span) return [];
    return Array.from({ length: span[1] - span[0] + 1 }, (_, i) => span[0] + i);
  }, []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: 0,
    rangeExtractor,
  });

  const toggle = useCallback(
    (id: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [setExpanded],
  );

  const expandTo = useCallback(
    (id: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        for (let parent = parentOf(id); parent; parent = parentOf(parent)) next.add(parent);
        return next;
      }),
    [setExpanded],
  );

  const openNote = useCallback(
    (node: TreeNode, forceCreate = false) => {
      panes
        .createOrActivateTab({
          fileId: node.id,
          category: node.category,
          title: withoutMd(node.name),
          openedViaNavigation: !forceCreate,
          forceCreate,
        })
        .catch((error: unknown) => notice.error(errorText(error)));
    },
    [panes],
  );

  // A folder the file service just made starts renaming (query `folderId`, `rename`).
  const renameRequest =
    search.rename === 'true' || search.rename === true ? String(search.folderId ?? '') : '';
  useEffect(() => {
    if (!renameRequest) return;
    expandTo(renameRequest);
    const row = byId.get(renameRequest);
    if (!row) return;
    setRenaming({ id: renameRequest, value: row.node.name, error: null });
    setSelected([renameRequest]);
    setFocused(renameRequest);
    const index = rows.indexOf(row);
    virtualizer.scrollToIndex(index, { align: 'center' });
    navigate({
      to: '.',
      search: (previous: Record<string, unknown>) => {
        const rest = { ...previous };
        delete rest.folderId;
        delete rest.rename;
        return rest;
      },
    } as Parameters<typeof navigate>[0]).catch(() => undefined);
  }, [renameRequest, byId, rows, expandTo, navigate, virtualizer]);

  // ---- rename ----
  const commitRename = async (node: TreeNode, value: string) => {
    const folder = isFolderNode(node);
    if (value.trim() === '') {
      setRenaming(null);
      return;
    }
    if (isInvalidName(value)) {
      setRenaming({ id: node.id, value, error: INVALID_NAME });
      return;
    }
    const newName = folder ? value : `${value}.md`;
    if (newName === node.name) {
      setRenaming(null);
      return;
    }
    let exists = false;
    try {
      exists = await invoke('check_file_exists', {
        path: absolutePath(ws.path, parentOf(node.id)),
        name: newName,
      });
    } catch {
      exists = false;
    }
    if (exists) {
      const [before, after] = existsMessage(folder);
      setRenaming({
        id: node.id,
        value,
        error: (
          <>
            {before} <b>{newName}</b>
            {after}
          </>
        ),
      });
      return;
    }
    setRenaming(null);
    const outcome = folder
      ? await renameFolder(node.id, newName)
      : await renameFile(node.id, newName);
    if (outcome.ok && outcome.value) {
      const newId = Array.isArray(outcome.value) ? outcome.value[0].id : outcome.value.id;
      if (folder) {
        // The folder and the folders below it stay open under their new ids.
        const oldId = node.id;
        setExpanded(
          (current) =>
            new Set(
              [...current].map((id) =>
                id === oldId || id.startsWith(`${oldId}/`) ? newId + id.slice(oldId.length) : id,
              ),
            ),
        );
      }
      setSelected([newId]);
      setFocused(newId);
    }
  };

  // ---- moves ----
  const runMoves = async (moves: readonly Entry[], target: string): Promise<boolean> => {
    let ok = true;
    for (const each of moves) {
      const outcome = each.isFolder
        ? await moveFolder(each.id, target)
        : await moveFile(each.id, target);
      if (!outcome.ok) ok = false;
    }
    if (target) expandTo(`${target}/x`);
    return ok;
  };

  const pickMove = async (request: MoveRequest, target: string) => {
    setSelected([]);
    const ok = await runMoves(plannedMoves(request.roots, target), target);
    if (!ok) notice.error('Could not move items');
  };

  const duplicate = async (entries: readonly Entry[]) => {
    for (const each of entries) {
      if (each.isFolder) await duplicateFolder(each.id);
      else await duplicateFile(each.id);
    }
  };

  const deleteSelection = () => {
    if (roots.length === 1) {
      requestDelete(roots[0]!.id).catch(() => undefined);
    } else if (roots.length > 1) {
      setBulkDelete(true);
    }
  };

  const copyText = async (text: string, message: string) => {
    try {
      await invoke('plugin:clipboard-manager|write_text', { text });
      notice.success(message);
    } catch (error) {
      notice.error(errorText(error));
    }
  };

  const otherWorkspaces = Object.values(workspaces)
    .filter((record) => record.path && record.path !== ws.path)
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0) || (a.name ?? '').localeCompare(b.name ?? ''));
  const copyToWorkspace = (node: TreeNode): MenuEntry[] =>
    otherWorkspaces.length === 0
      ? []
      : [
          {
            label: 'Copy to Different Workspace',
            children: otherWorkspaces.map((record) => ({
              label: record.name ?? record.path ?? '',
              onSelect: () => {
                invoke('copy_entity_to_workspace', {
                  sourcePath: absolutePath(ws.path, node.id),
                  targetWorkspacePath: record.path!,
                })
                  .then(() => notice.success(`Copied to ${record.name ?? ''}`))
                  .catch((error: unknown) =>
                    notice.error(`Failed to copy to workspace - ${errorText(error)}`),
                  );
              },
            })),
          },
        ];

  const place = (id: string) => ({ workspaceId: ws.uuid, workspacePath: ws.path, folderId: id });
  const reveal = (node: TreeNode): MenuEntry => ({
    label: 'Reveal in File System',
    onSelect: () => {
      invoke('show_in_folder', { path: absolutePath(ws.path, node.id) }).catch((error: unknown) =>
        notice.error(errorText(error)),
      );
    },
  });
  const copyPath = (node: TreeNode): MenuEntry => ({
    label: 'Copy Path',
    onSelect: () => void copyText(absolutePath(ws.path, node.id), 'Path copied to clipboard'),
  });
  const moveEntry = (node: TreeNode): MenuEntry => ({
    label: 'Move to Different Folder',
    onSelect: () => setMove({ title: 'Move to Different Folder', roots: [entryOf(node)] }),
  });
  const startRename = (node: TreeNode) =>
    setRenaming({
      id: node.id,
      value: isFolderNode(node) ? node.name : withoutMd(node.name),
      error: null,
    });

  const bulkEntries = (): MenuEntry[] => [
    { label: 'Move to', onSelect: () => setMove({ title: 'Move selected items', roots }) },
    { label: 'Duplicate', onSelect: () => void duplicate(roots) },
    { label: 'Delete', keys: ['⌘⌫'], onSelect: () => setBulkDelete(true) },
    { label: 'Clear selection', onSelect: () => setSelected([]) },
  ];

  const folderEntries = async (node: TreeNode): Promise<MenuEntry[]> => {
    const config = await readFolderConfig(place(node.id));
    const current = config.sort_method ?? DEFAULT_SORT.value;
    return [
      { label: 'Rename', keys: ['Enter'], onSelect: () => startRename(node) },
      { label: 'Expand/Collapse', keys: ['Space'], onSelect: () => toggle(node.id) },
      {
        label: 'New Note',
        onSelect: () => void createNote({ folder: node.id, inThisFolder: true }),
      },
      { label: 'New Folder', onSelect: () => void createFolder(node.id) },
      moveEntry(node),
      ...copyToWorkspace(node),
      {
        label: config.pinned ? 'Unpin Folder' : 'Pin Folder',
        onSelect: () => void togglePinFolder(place(node.id)),
      },
      {
        label: 'Sort by',
        children: [DEFAULT_SORT, ...SORT_METHODS].map((method) => ({
          label: method.label,
          checked: method.value === current,
          onSelect: () => void setFolderSort(place(node.id), method.value),
        })),
      },
      { label: 'Change Icon', onSelect: () => setIconFor(node.id) },
      copyPath(node),
      reveal(node),
      { label: 'Delete', keys: ['⌘⌫'], onSelect: () => void requestDelete(node.id) },
    ];
  };

  const noteEntries = (node: TreeNode): MenuEntry[] => [
    { label: 'Open in New Tab', keys: ['⌘⇧T'], onSelect: () => openNote(node, true) },
    {
      label: 'Open Note in New Window',
      onSelect: () => {
        invoke('open_note_in_new_window', { workspaceUuid: ws.uuid, fileId: node.id }).catch(
          (error: unknown) => notice.error(errorText(error)),
        );
      },
    },
    { label: 'Rename', onSelect: () => startRename(node) },
    { label: 'Duplicate', onSelect: () => void duplicateFile(node.id) },
    moveEntry(node),
    ...copyToWorkspace(node),
    ...noteFlagEntries(node, { pinned: pinnedNotes, locked: lockedNotes }),
    {
      label: 'Open in default app',
      onSelect: () => {
        invoke('plugin:opener|open_path', { path: absolutePath(ws.path, node.id) }).catch(
          (error: unknown) => notice.error(errorText(error)),
        );
      },
    },
    {
      label: 'Copy Vellaris URL',
      keys: ['⌘⇧,'],
      onSelect: () =>
        void copyText(noteOpenLink(node.id, ws.name), 'Vellaris URL copied to clipboard'),
    },
    copyPath(node),
    reveal(node),
    { label: 'Delete', keys: ['⌘⌫'], onSelect: () => void requestDelete(node.id) },
  ];

  const openMenu = async (event: MouseEvent, node: TreeNode | null) => {
    event.preventDefault();
    event.stopPropagation();
    const { clientX: x, clientY: y } = event;
    if (!node) {
      setMenu({
        x,
        y,
        entries: [
          {
            label: 'New Note at Root',
            onSelect: () => void createNote({ folder: '', inThisFolder: true }),
          },
          { label: 'New Folder at Root', onSelect: () => void createFolder() },
        ],
      });
      return;
    }
    if (node.isExternalDisplayFile) {
      setMenu({ x, y, entries: [copyPath(node), reveal(node)] });
      return;
    }
    if (selected.length >= 2 && selected.includes(node.id)) {
      setMenu({ x, y, entries: bulkEntries() });
      return;
    }
    setFocused(node.id);
    const entries = isFolderNode(node) ? await folderEntries(node) : noteEntries(node);
    setMenu({ x, y, entries });
  };

  // ---- selection ----
  const clickRow = (event: MouseEvent, row: TreeRow) => {
    const { node } = row;
    scroller.current?.focus({ preventScroll: true });
    if (node.isExternalDisplayFile) return;
    setFocused(node.id);
    if (hasMainModifier(event)) {
      setSelected((current) =>
        current.includes(node.id) ? current.filter((id) => id !== node.id) : [...current, node.id],
      );
      setAnchor(node.id);
      return;
    }
    if (event.shiftKey) {
      setSelected(rangeBetween(rows, anchor ?? node.id, node.id));
      return;
    }
    setSelected([node.id]);
    setAnchor(node.id);
    if (isFolderNode(node)) toggle(node.id);
    else openNote(node);
  };

  const focusIndex = focused ? rows.findIndex((row) => row.node.id === focused) : -1;
  const moveFocus = (step: number, extend: boolean) => {
    const selectable = rows.filter((row) => !row.node.isExternalDisplayFile);
    if (selectable.length === 0) return;
    const at = selectable.findIndex((row) => row.node.id === focused);
    const next = selectable[Math.min(selectable.length - 1, Math.max(0, at < 0 ? 0 : at + step))]!;
    setFocused(next.node.id);
    if (extend) {
      setSelected((current) => {
        const base = current.length > 0 ? current : focused ? [focused] : [];
        return base.includes(next.node.id) ? base : [...base, next.node.id];
      });
    }
    virtualizer.scrollToIndex(rows.indexOf(next), { align: 'auto' });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (renaming) return;
    const focusedRow = focusIndex >= 0 ? rows[focusIndex] : undefined;
    const mod = hasMainModifier(event);
    if (event.key === '/' && !mod) {
      event.preventDefault();
      props.onOpenFilter();
    } else if (event.key === 'Escape') {
      setSelected([]);
    } else if (mod && event.key.toLowerCase() === 'a') {
      event.preventDefault();
      setSelected(rows.filter((row) => !row.node.isExternalDisplayFile).map((row) => row.node.id));
    } else if (event.key === ' ' && focusedRow) {
      event.preventDefault();
      setSelected([focusedRow.node.id]);
      setAnchor(focusedRow.node.id);
      if (isFolderNode(focusedRow.node)) toggle(focusedRow.node.id);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      moveFocus(event.key === 'ArrowDown' ? 1 : -1, event.shiftKey);
    } else if (mod && event.key === 'Backspace') {
      event.preventDefault();
      deleteSelection();
    } else if (event.key === 'Enter' && focusedRow && !focusedRow.node.isExternalDisplayFile) {
      event.preventDefault();
      startRename(focusedRow.node);
    } else if (mod && event.shiftKey && event.key.toLowerCase() === 'n') {
      event.preventDefault();
      const node = focusedRow?.node;
      const parent = node ? (isFolderNode(node) ? node.id : parentOf(node.id)) : '';
      createFolder(parent || undefined).catch(() => undefined);
    }
  };

  // ---- drag and drop ----
  const onDragStart = (event: DragEvent, node: TreeNode) => {
    const ids = selected.includes(node.id) ? roots.map((root) => root.id) : [node.id];
    const transfer = event.dataTransfer;
    transfer.setData('text/plain', dragText(ids));
    transfer.setData(TREE_ITEMS_TYPE, dragText(ids));
    transfer.effectAllowed = 'copyMove';
    if (ids.length === 1 && !isFolderNode(node)) {
      transfer.setData(WIKILINK_TYPE, noteLinkForm(node.id));
      startPaneDrag(transfer, {
        type: 'sidebar',
        workspaceId: ws.uuid,
        content: { contentType: 'file', fileId: node.id, title: withoutMd(node.name) },
      });
    }
    const image = document.createElement('div');
    image.textContent = ids.length > 1 ? `Moving ${ids.length} items` : node.name;
    image.className = 'fixed -top-96 rounded bg-surface px-2 py-1 text-sm text-fg shadow';
    document.body.appendChild(image);
    transfer.setDragImage(image, 0, 0);
    setTimeout(() => image.remove(), 0);
  };

  const clearHover = () => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current.timer);
    hoverTimer.current = null;
  };

  const accepts = (transfer: DataTransfer) =>
    transfer.types.includes(TREE_ITEMS_TYPE) || transfer.types.includes('Files');

  const onDragOver = (event: DragEvent, node: TreeNode | null) => {
    if (!accepts(event.dataTransfer)) return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = event.dataTransfer.types.includes('Files') ? 'copy' : 'move';
    setDropTarget(node?.id ?? '');
    if (node && isFolderNode(node) && !expanded.has(node.id)) {
      if (hoverTimer.current?.id !== node.id) {
        clearHover();
        hoverTimer.current = {
          id: node.id,
          timer: setTimeout(() => {
            setExpanded((current) => new Set(current).add(node.id));
          }, HOVER_EXPAND_MS),
        };
      }
    } else if (hoverTimer.current?.id !== node?.id) {
      clearHover();
    }
  };

  const onDrop = (event: DragEvent, node: TreeNode | null) => {
    if (!accepts(event.dataTransfer)) return;
    event.preventDefault();
    event.stopPropagation();
    clearHover();
    setDropTarget(null);
    endPaneDrag();
    const targetFolder = node ? (isFolderNode(node) ? node.id : parentOf(node.id)) : '';
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) {
      importDroppedMarkdown(files, targetFolder)
        .then((result) => {
          if (targetFolder && result.ids.length > 0) expandTo(`${targetFolder}/x`);
        })
        .catch(() => undefined);
      return;
    }
    const plan = dropPlan(
      draggedIds(event.dataTransfer.getData(TREE_ITEMS_TYPE)),
      node?.id ?? null,
    );
    if (!plan || plan.moves.length === 0) return;
    setSelected([]);
    runMoves(plan.moves, plan.folder).catch(() => undefined);
  };

  // ---- rendering ----
  // The rows call the latest handlers through one object that never changes,
  // so their memo holds across the tree's own renders (every scroll step).
  const handlers = useRef<RowActions | null>(null);
  useLayoutEffect(() => {
    handlers.current = {
      click: clickRow,
      contextMenu: (event, node) => void openMenu(event, node),
      dragStart: onDragStart,
      dragEnd: () => {
        endPaneDrag();
        clearHover();
        setDropTarget(null);
      },
      dragOver: onDragOver,
      drop: onDrop,
      renameChange: (value) =>
        setRenaming((current) => (current ? { ...current, value, error: null } : current)),
      renameCommit: (node, value) => void commitRename(node, value),
      renameCancel: () => {
        setRenaming(null);
        scroller.current?.focus({ preventScroll: true });
      },
    };
  });
  const actions = useMemo<RowActions>(
    () => ({
      click: (event, row) => handlers.current?.click(event, row),
      contextMenu: (event, node) => handlers.current?.contextMenu(event, node),
      dragStart: (event, node) => handlers.current?.dragStart(event, node),
      dragEnd: () => handlers.current?.dragEnd(),
      dragOver: (event, node) => handlers.current?.dragOver(event, node),
      drop: (event, node) => handlers.current?.drop(event, node),
      renameChange: (value) => handlers.current?.renameChange(value),
      renameCommit: (node, value) => handlers.current?.renameCommit(node, value),
      renameCancel: () => handlers.current?.renameCancel(),
    }),
    [],
  );
  const selectedSet = useMemo(() => new Set(selected), [selected]);
  const now = Date.now();
  const { showFileTimestampsTooltip, showLastModifiedTime } = ws.settings;
  const renderRow = (row: TreeRow, top: number) => {
    const { node } = row;
    const folder = isFolderNode(node);
    const config = folder ? configs[node.id] : undefined;
    const stamp = times?.get(node.id);
    return (
      <NotesTreeRow
        key={node.id}
        row={row}
        top={top}
        height={rowHeight}
        selected={selectedSet.has(node.id)}
        focused={focused === node.id}
        dropTarget={dropTarget === node.id}
        editing={renaming?.id === node.id ? renaming : null}
        icon={config?.icon}
        iconColor={config?.iconColor ?? null}
        tooltip={
          showFileTimestampsTooltip && !folder
            ? `Created ${tooltipTime(stamp?.created)}\nModified ${tooltipTime(stamp?.modified)}`
            : undefined
        }
        since={
          !folder && showLastModifiedTime && stamp?.modified
            ? shortSince(stamp.modified, now)
            : null
        }
        actions={actions}
      />
    );
  };

  const count = roots.length;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {selected.length >= 2 ? (
        <div
          role="toolbar"
          aria-label="Selection"
          className="flex flex-wrap items-center gap-1 border-b border-line px-2 py-1 text-xs"
        >
          <span className="mr-auto">
            {selected.length} {selected.length === 1 ? 'item' : 'items'}
          </span>
          <button
            type="button"
            title="Move selected items"
            className="rounded px-1.5 py-0.5 hover:bg-surface-hover"
            onClick={() => setMove({ title: 'Move selected items', roots })}
          >
            Move to
          </button>
          <button
            type="button"
            className="rounded px-1.5 py-0.5 hover:bg-surface-hover"
            onClick={() => void duplicate(roots)}
          >
            Duplicate
          </button>
          <button
            type="button"
            className="rounded px-1.5 py-0.5 hover:bg-surface-hover"
            onClick={() => setBulkDelete(true)}
          >
            Delete
          </button>
          <button
            type="button"
            className="rounded px-1.5 py-0.5 hover:bg-surface-hover"
            onClick={() => setSelected([])}
          >
            Clear selection
          </button>
        </div>
      ) : null}
      <div
        ref={scroller}
        role="tree"
        aria-label="Notes"
        aria-multiselectable="true"
        tabIndex={0}
        className="min-h-0 flex-1 overflow-auto px-1 outline-none"
        onKeyDown={onKeyDown}
        onContextMenu={(event) => void openMenu(event, null)}
        onDragOver={(event) => onDragOver(event, null)}
        onDragLeave={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node)) {
            setDropTarget(null);
            clearHover();
          }
        }}
        onDrop={(event) => onDrop(event, null)}
      >
        {rows.length === 0 && !props.loading ? (
          <p className="px-3 py-2 text-sm text-fg-subtle">
            {filtering ? 'No matching notes' : 'No files in workspace'}
          </p>
        ) : (
          // Its own stacking context: the rows are painted as one layer's content.
          <div className="relative isolate w-full" style={{ height: virtualizer.getTotalSize() }}>
            {/* Rows are exactly `rowHeight` high: nothing to measure. */}
            {virtualizer.getVirtualItems().map((item) => {
              const row = rows[item.index];
              return row ? renderRow(row, item.start) : null;
            })}
          </div>
        )}
      </div>
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />
      ) : null}
      {move ? (
        <MovePicker
          title={move.title}
          targets={moveTargets(move.roots, allFolders)}
          rootLabel={ws.name || 'Workspace root'}
          onPick={(target) => pickMove(move, target)}
          onClose={() => setMove(null)}
        />
      ) : null}
      {bulkDelete ? (
        <BulkDeleteDialog
          count={count}
          onConfirm={() => {
            const doomed = roots.map((root) => root.id);
            setSelected([]);
            void (async () => {
              for (const id of doomed) await deleteEntity(id);
            })();
          }}
          onClose={() => setBulkDelete(false)}
        />
      ) : null}
      {iconFor !== null ? (
        <IconPickerDialog
          icon={configs[iconFor]?.icon}
          iconColor={configs[iconFor]?.iconColor}
          onChange={(choice) => void setFolderIcon(place(iconFor), choice.icon, choice.iconColor)}
          onClose={() => setIconFor(null)}
        />
      ) : null}
    </div>
  );
}
