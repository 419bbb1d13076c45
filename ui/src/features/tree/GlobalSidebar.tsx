import type { ReactNode } from 'react';

import { GLOBAL_SIDEBAR, ResizableSidebar } from '@/components';
import { UPDATE_SIDEBAR } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

import { NotesSection } from './NotesSection';
import { PinnedSection } from './PinnedSection';
import { RecentlyViewedSection } from './RecentlyViewed';
import { TemplatesSection } from './TemplatesSection';
import { useNotesTree, useTreeWorkspace } from './useNotesTree';

/** Pinned and recently viewed over the notes and the templates. */
function SidebarSections() {
  const ws = useTreeWorkspace();
  const tree = useNotesTree(ws, '');
  if (!ws) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <PinnedSection ws={ws} sorted={tree.sorted} configs={tree.configs} />
      <RecentlyViewedSection ws={ws.uuid} />
      <NotesSection />
      <TemplatesSection ws={ws} />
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
