// The "Notes" section: its header (filter, new note, actions) over the tree.
import { EllipsisHorizontalIcon, FunnelIcon, PlusIcon } from '@heroicons/react/24/outline';
import { useEffect, useState } from 'react';
import type { MouseEvent } from 'react';

import { createFolder, createNote, lastSegment, parentOf } from '@/lib/files';
import { REFRESH_RELOAD_MS, clearFileTree } from '@/lib/db';
import { hasMainModifier } from '@/lib/keys';
import { useFocusedTab } from '@/lib/panes';
import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { useAppDispatch } from '@/lib/store/hooks';
import { SORT_METHODS } from '@/lib/tree';

import { NotesTree } from './NotesTree';
import { ContextMenu } from './overlays';
import type { MenuEntry } from './overlays';
import { SectionFilter } from './SectionFilter';
import { useNotesTree, useTreeWorkspace } from './useNotesTree';
import type { CurrentWorkspace } from './useNotesTree';

export const COLLAPSE_NOTES_TREE_EVENT = 'vellaris-collapse-notes-file-tree';

const expandedByWorkspace = new Map<string, Set<string>>();

function useModifierHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const update = (event: KeyboardEvent) => setHeld(hasMainModifier(event));
    const release = () => setHeld(false);
    window.addEventListener('keydown', update);
    window.addEventListener('keyup', update);
    window.addEventListener('blur', release);
    return () => {
      window.removeEventListener('keydown', update);
      window.removeEventListener('keyup', update);
      window.removeEventListener('blur', release);
    };
  }, []);
  return held;
}

/** The focused note's folder for a Ctrl/Cmd new note: none for daily and weekly notes or at the root. */
function focusedNoteFolder(fileId: string | null | undefined, category: string | undefined) {
  if (!fileId || category === 'daily' || category === 'weekly') return '';
  return parentOf(fileId);
}

function NewNoteButton({ ws }: { ws: CurrentWorkspace }) {
  const held = useModifierHeld();
  const tab = useFocusedTab(ws.uuid);
  const noteFolder = focusedNoteFolder(tab?.fileId, tab?.category);
  const defaultFolder = ws.settings.defaultNoteFolder.replace(/^\/+|\/+$/g, '');
  const tooltip =
    held && noteFolder
      ? `New Note in "${lastSegment(noteFolder)}"`
      : defaultFolder
        ? `New Note in "${lastSegment(defaultFolder)}"`
        : 'New Note at Root';
  const onClick = (event: MouseEvent) => {
    if (hasMainModifier(event) && noteFolder) {
      createNote({ folder: noteFolder, inThisFolder: true }).catch(() => undefined);
    } else {
      createNote().catch(() => undefined);
    }
  };
  return (
    <button
      type="button"
      title={tooltip}
      aria-label={tooltip}
      className="rounded p-1 hover:bg-surface-hover"
      onClick={onClick}
    >
      <PlusIcon className="size-4" aria-hidden="true" />
    </button>
  );
}

export function NotesSection() {
  const ws = useTreeWorkspace();
  const dispatch = useAppDispatch();
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const uuid = ws?.uuid ?? '';
  const [expanded, setExpandedState] = useState<Set<string>>(
    () => expandedByWorkspace.get(uuid) ?? new Set(),
  );
  useEffect(() => {
    setExpandedState(expandedByWorkspace.get(uuid) ?? new Set());
  }, [uuid]);
  const setExpanded = (update: (current: Set<string>) => Set<string>) =>
    setExpandedState((current) => {
      const next = update(current);
      expandedByWorkspace.set(uuid, next);
      return next;
    });
  const collapseAll = () => setExpanded(() => new Set());
  useEffect(() => {
    const onCollapse = () => {
      expandedByWorkspace.set(uuid, new Set());
      setExpandedState(new Set());
    };
    window.addEventListener(COLLAPSE_NOTES_TREE_EVENT, onCollapse);
    return () => window.removeEventListener(COLLAPSE_NOTES_TREE_EVENT, onCollapse);
  }, [uuid]);

  const tree = useNotesTree(ws, filter);
  if (!ws) return null;

  const actions: MenuEntry[] = [
    { label: 'New Folder', keys: ['⌘⇧N'], onSelect: () => void createFolder() },
    {
      label: 'Sort',
      children: SORT_METHODS.map((method) => ({
        label: method.label,
        checked: method.value === ws.settings.fileSort,
        onSelect: () =>
          dispatch(
            UPDATE_WORKSPACE_SETTINGS({ uuid: ws.uuid, settings: { fileSort: method.value } }),
          ),
      })),
    },
    {
      label: 'Refresh File Tree',
      onSelect: () => {
        clearFileTree(ws.uuid)
          .catch(() => undefined)
          .finally(() => setTimeout(() => window.location.reload(), REFRESH_RELOAD_MS));
      },
    },
    { label: 'Collapse File Tree', onSelect: collapseAll },
  ];

  return (
    <section aria-label="Notes section" className="flex min-h-0 flex-1 flex-col">
      <header className="flex items-center gap-1 px-3 py-1.5">
        <h2 className="flex-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">
          Notes
        </h2>
        <button
          type="button"
          title="Filter notes"
          aria-label="Filter notes"
          aria-pressed={filterOpen}
          className="rounded p-1 hover:bg-surface-hover"
          onClick={() => {
            if (filterOpen) setFilter('');
            setFilterOpen(!filterOpen);
          }}
        >
          <FunnelIcon className="size-4" aria-hidden="true" />
        </button>
        <NewNoteButton ws={ws} />
        <button
          type="button"
          title="Notes actions"
          aria-label="Notes actions"
          className="rounded p-1 hover:bg-surface-hover"
          onClick={(event) => setMenu({ x: event.clientX, y: event.clientY })}
        >
          <EllipsisHorizontalIcon className="size-4" aria-hidden="true" />
        </button>
      </header>
      {filterOpen ? (
        <SectionFilter
          label="Filter notes"
          value={filter}
          onChange={setFilter}
          onClose={() => setFilterOpen(false)}
        />
      ) : null}
      <NotesTree
        ws={ws}
        sorted={tree.sorted}
        shown={tree.shown}
        configs={tree.configs}
        times={tree.times}
        filter={filter}
        expanded={expanded}
        setExpanded={setExpanded}
        onOpenFilter={() => setFilterOpen(true)}
        loading={tree.loading}
      />
      {menu ? (
        <ContextMenu x={menu.x} y={menu.y} entries={actions} onClose={() => setMenu(null)} />
      ) : null}
    </section>
  );
}
