import { Outlet, useLocation } from '@tanstack/react-router';
import { Suspense, lazy, useEffect, useState } from 'react';

import { calendarPlacement } from '@/features/calendar/model/calendarSettings';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace } from '@/lib/store/selectors';
import { isExternalDocument, isNotePopout, isPopoutRoute, workspaceUuidOfPath } from '@/lib/routes';

import { STARTUP_READY_EVENT, startupPaint } from '../startup/startupPaint';
import { ContentSyncMount } from './ContentSyncMount';
import { FrontmatterCacheMount } from './FrontmatterCacheMount';
import { DeferredAppInit } from './deferred/DeferredAppInit';
import { FileServiceMount } from './FileServiceMount';
import { useOpenedFiles, useOpenWorkspaceFileReceiver } from './openedFiles';
import { PaneProvider } from './PaneProvider';
import { useAppWindowSettings, useInterfaceFontSize, useWindowTitle } from './shellEffects';
import { useRouteSync } from './useRouteSync';

// The sidebar and the file service behind its tree load beside the first screen.
const GlobalSidebar = lazy(() =>
  import('@/features/tree').then((module) => ({ default: module.GlobalSidebar })),
);

const Calendar = lazy(() =>
  import('@/features/calendar').then((module) => ({ default: module.Calendar })),
);

/** The global sidebar with the calendar where the workspace wants it. */
function SidebarWithCalendar() {
  const placement = useAppSelector((state) => calendarPlacement(selectCurrentWorkspace(state)));
  const calendar = placement ? (
    <Suspense fallback={null}>
      <Calendar />
    </Suspense>
  ) : null;
  return (
    <GlobalSidebar
      top={placement === 'top' ? calendar : null}
      bottom={placement === 'bottom' ? calendar : null}
    />
  );
}

/** True once the start-up paint has been revealed. */
function useRevealed(): boolean {
  const [revealed, setRevealed] = useState(() => startupPaint.isRevealed());
  useEffect(() => {
    if (revealed) return undefined;
    const onReady = () => setRevealed(true);
    window.addEventListener(STARTUP_READY_EVENT, onReady, { once: true });
    if (startupPaint.isRevealed()) setRevealed(true);
    return () => window.removeEventListener(STARTUP_READY_EVENT, onReady);
  }, [revealed]);
  return revealed;
}

/** Everything below the header for the workspace routes. */
function WorkspaceShell({ routeReady }: { routeReady: boolean }) {
  const revealed = useRevealed();
  useOpenedFiles();
  useOpenWorkspaceFileReceiver();
  useWindowTitle();
  useAppWindowSettings();
  useInterfaceFontSize();
  const hasWorkspace = useAppSelector((state) =>
    Boolean(state.workspace[state.config.lastUsedWorkspace]),
  );
  return (
    <div className="flex h-full pt-[var(--main-header-height)]">
      {revealed ? <DeferredAppInit /> : null}
      <FileServiceMount />
      <ContentSyncMount />
      <FrontmatterCacheMount />
      <PaneProvider ready={routeReady && hasWorkspace}>
        {hasWorkspace ? (
          <Suspense fallback={null}>
            <SidebarWithCalendar />
          </Suspense>
        ) : null}
        <div className="min-w-0 flex-1">
          <Outlet />
        </div>
      </PaneProvider>
    </div>
  );
}

/** The shell for every route but the quick capture, once the store is loaded. */
export function PostStoreShell() {
  const path = useLocation({ select: (location) => location.pathname });
  const routeReady = useRouteSync(path);
  const hasWorkspaces = useAppSelector((state) => Object.keys(state.workspace).length > 0);
  const namesWorkspace = workspaceUuidOfPath(path) !== null;

  useEffect(() => {
    // Screens without panes are ready as soon as they may render; "/" with
    // workspaces is about to move on, and the pane provider marks the rest.
    if (!routeReady || (path === '/' && hasWorkspaces)) return;
    if (!namesWorkspace || isNotePopout(path)) startupPaint.markReady();
  }, [routeReady, path, hasWorkspaces, namesWorkspace]);

  if (isPopoutRoute(path)) {
    const padding = isNotePopout(path) || isExternalDocument(path) ? 'pt-8' : 'pt-1';
    return (
      <div className={`h-full ${padding}`}>
        {isNotePopout(path) && routeReady ? <FrontmatterCacheMount /> : null}
        {routeReady ? <Outlet /> : null}
      </div>
    );
  }
  return <WorkspaceShell routeReady={routeReady} />;
}

/** The quick-capture window's outlet: route synchronisation, then its page. */
export function QuickCaptureOutlet() {
  const path = useLocation({ select: (location) => location.pathname });
  const routeReady = useRouteSync(path);
  useEffect(() => {
    if (routeReady) startupPaint.markReady();
  }, [routeReady]);
  return <div className="h-full pt-1">{routeReady ? <Outlet /> : null}</div>;
}
