import { useRouterState } from '@tanstack/react-router';
import { useRef, useState } from 'react';
import type { ReactNode } from 'react';

import { GLOBAL_SIDEBAR, ResizableSidebar } from '@/components';
import { useFocusedTab, useSidebarFocusRequest } from '@/lib/panes';
import { UPDATE_SIDEBAR } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

import { NotesSection } from './NotesSection';
import { PinnedSection } from './PinnedSection';
import { RecentlyViewedSection } from './RecentlyViewed';
import { TemplatesSection } from './TemplatesSection';
import { useNotesTree, useTreeWorkspace } from './useNotesTree';

type SidebarList = 'notes' | 'templates';

/**
 * The list the focused tab belongs to. A new folder's rename request shows the
 * notes, where the folder is, until another tab takes the focus.
 */
function useCurrentList(ws: string | null): SidebarList {
  const tab = useFocusedTab(ws);
  const renaming = useRouterState({
    select: (state) => {
      const search = state.location.search as Record<string, unknown>;
      return search.rename === 'true' || search.rename === true;
    },
  });
  const tabKey = tab ? `${tab.id}\n${tab.fileId ?? ''}` : '';
  const [notesWhile, setNotesWhile] = useState<string | null>(null);
  if (renaming && notesWhile !== tabKey) setNotesWhile(tabKey);
  else if (!renaming && notesWhile !== null && notesWhile !== tabKey) setNotesWhile(null);
  if (renaming || notesWhile === tabKey) return 'notes';
  return tab?.category === 'templates' ? 'templates' : 'notes';
}

/** Pinned and recently viewed over the list of the focused tab: the notes or the templates. */
function SidebarSections() {
  const ws = useTreeWorkspace();
  const tree = useNotesTree(ws, '');
  const list = useCurrentList(ws?.uuid ?? null);
  // A list stays mounted once shown, so it keeps its place and filter while hidden.
  const [mounted, setMounted] = useState<ReadonlySet<SidebarList>>(() => new Set([list]));
  if (!mounted.has(list)) setMounted(new Set([...mounted, list]));
  const notes = useRef<HTMLDivElement>(null);
  const templates = useRef<HTMLDivElement>(null);
  // Ctrl+Shift+E: the tree takes the focus, or the section's first button while it is empty.
  const focusIn = (box: HTMLDivElement | null) =>
    (
      box?.querySelector<HTMLElement>('[role="tree"]') ?? box?.querySelector<HTMLElement>('button')
    )?.focus();
  useSidebarFocusRequest('notes', () => focusIn(notes.current));
  useSidebarFocusRequest('templates', () => focusIn(templates.current));
  if (!ws) return null;
  const place = (which: SidebarList) =>
    which === list ? 'flex min-h-0 flex-1 flex-col' : 'hidden';
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <PinnedSection ws={ws} sorted={tree.sorted} configs={tree.configs} />
      <RecentlyViewedSection ws={ws.uuid} />
      {mounted.has('notes') ? (
        <div ref={notes} className={place('notes')} data-sidebar-list="notes">
          <NotesSection />
        </div>
      ) : null}
      {mounted.has('templates') ? (
        <div ref={templates} className={place('templates')} data-sidebar-list="templates">
          <TemplatesSection ws={ws} />
        </div>
      ) : null}
    </div>
  );
}

/**
 * The left sidebar of the workspace screens, while the store says it is open;
 * `top` and `bottom` hold what other features mount around the notes (the calendar).
 */
export function GlobalSidebar({ top, bottom }: { top?: ReactNode; bottom?: ReactNode }) {
  const dispatch = useAppDispatch();
  const sidebar = useAppSelector((state) => state.config.sidebars?.global);
  const zoom = useAppSelector((state) => (state.config.zoomLevel ?? 100) / 100);
  if (!sidebar?.isOpen) return null;
  return (
    <ResizableSidebar
      limits={GLOBAL_SIDEBAR}
      width={sidebar.width}
      zoom={zoom}
      label="Sidebar"
      onResizeEnd={(change) => dispatch(UPDATE_SIDEBAR({ type: 'global', ...change }))}
    >
      {top}
      <SidebarSections />
      {bottom}
    </ResizableSidebar>
  );
}
