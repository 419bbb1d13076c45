import type { QueryClient } from '@tanstack/react-query';
import { createRootRouteWithContext, createRoute, createRouter } from '@tanstack/react-router';
import { Suspense, lazy } from 'react';
import type { ComponentType } from 'react';

import { RouteErrorPage } from './shell/ErrorPage';
import { ShellFrame } from './shell/ShellFrame';
import { useStartupBlocker } from './startup/startupPaint';

interface RouterContext {
  queryClient: QueryClient;
}

/** The empty box a page shows while its code loads; the first frame waits for the page. */
function RouteFallback({ name }: { name: string }) {
  useStartupBlocker(`route:${name}`, false);
  return (
    <div data-suspense={`route:${name}`} className="flex h-full items-center justify-center" />
  );
}

/** A page loaded on demand inside the suspense boundary "route:<page>". */
function page(name: string, load: () => Promise<{ default: ComponentType }>): () => JSX.Element {
  const Lazy = lazy(load);
  function RoutePage() {
    return (
      <Suspense fallback={<RouteFallback name={name} />}>
        <Lazy />
      </Suspense>
    );
  }
  RoutePage.displayName = `route:${name}`;
  return RoutePage;
}

const pages = {
  index: page('IndexPage', () => import('./routes/IndexPage')),
  workspaceIndex: page('WorkspaceIndexPage', () => import('./routes/WorkspaceIndexPage')),
  workspaceNotes: page('WorkspaceNotesPage', () => import('./routes/WorkspaceNotesPage')),
  notFound: page('NotFoundPage', () => import('./routes/NotFoundPage')),
  notePopout: page('NotePopoutPage', () => import('./routes/NotePopoutPage')),
  // Screens that later work brings; until then each route shows an empty page.
  workspaceCreate: page('WorkspaceCreatePage', () => import('./routes/PendingPage')),
  inbox: page('WorkspaceInboxPage', () => import('./routes/PendingPage')),
  graph: page('GraphView', () => import('./routes/PendingPage')),
  chat: page('WorkspaceAiChatPage', () => import('./routes/PendingPage')),
  settings: page('WorkspaceSettingsPage', () => import('./routes/PendingPage')),
  quickCapture: page('QuickCapturePopoutPage', () => import('./routes/PendingPage')),
  externalDocument: page('ExternalDocumentPage', () => import('./routes/ExternalDocumentPage')),
};

const rootRoute = createRootRouteWithContext<RouterContext>()({
  component: ShellFrame,
  notFoundComponent: pages.notFound,
  errorComponent: RouteErrorPage,
});

const route = (path: string, component: () => JSX.Element) =>
  createRoute({ getParentRoute: () => rootRoute, path, component, errorComponent: RouteErrorPage });

const routeTree = rootRoute.addChildren([
  route('/', pages.index),
  route('/workspace/create', pages.workspaceCreate),
  route('/workspace/$uuid', pages.workspaceIndex),
  route('/workspace/$uuid/notes', pages.workspaceNotes),
  route('/workspace/$uuid/inbox', pages.inbox),
  route('/workspace/$uuid/graph', pages.graph),
  route('/workspace/$uuid/chat', pages.chat),
  route('/workspace/$uuid/chat/$chatId', pages.chat),
  route('/workspace/$uuid/settings', pages.settings),
  route('/workspace/$uuid/settings/$setting', pages.settings),
  route('/workspace/$uuid/settings/$setting/$nested', pages.settings),
  route('/popout/workspace/$uuid/note', pages.notePopout),
  route('/popout/workspace/$uuid/quick-capture', pages.quickCapture),
  route('/popout/external/$session', pages.externalDocument),
]);

export function createAppRouter(queryClient: QueryClient) {
  return createRouter({ routeTree, context: { queryClient }, defaultPreload: false });
}

export type AppRouter = ReturnType<typeof createAppRouter>;
