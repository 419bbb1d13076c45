// What an empty tab shows: a greeting, the ways to start, the recently viewed
// items and the workspace's home-page view when one is set.
import { useState } from 'react';

import { useDbQuery } from '@/lib/db';
import { createNote, createTemplate } from '@/lib/files';
import { keyText } from '@/lib/keys';
import type { TabRecord } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';

import { pickGreeting } from './greeting';
import { RecentList, useOpenRecent } from './RecentlyViewed';
import { RECENTS_SHOWN, useRecentlyViewed } from './recents';

interface HomeView {
  id: string;
  name: string;
}

/** The home-page view when it still exists. */
function useHomeView(ws: string, viewId: string | null): HomeView | null {
  const { data } = useDbQuery(
    ['homePageView', ws, viewId ?? ''],
    async (db) => {
      if (!viewId) return null;
      const view = (await db.views.get(viewId)) as { name?: unknown } | undefined;
      if (!view) return null;
      return { id: viewId, name: typeof view.name === 'string' && view.name ? view.name : 'View' };
    },
    { enabled: Boolean(ws && viewId) },
  );
  return viewId ? (data ?? null) : null;
}

const buttonClass =
  'flex items-center gap-2 rounded-md border border-line px-3 py-1.5 text-sm hover:bg-surface-hover disabled:opacity-50';

export function NewTabPage({ tab, onOpenNote }: { tab: TabRecord; onOpenNote?: () => void }) {
  const ws = tab.workspaceId;
  const [greeting] = useState(() => pickGreeting(new Date()));
  const { items } = useRecentlyViewed(ws);
  const openRecent = useOpenRecent();
  const homeViewId = useAppSelector((state) => {
    const id = (state.workspace[ws]?.settings as { homePageViewId?: unknown } | undefined)
      ?.homePageViewId;
    return typeof id === 'string' && id ? id : null;
  });
  const homeView = useHomeView(ws, homeViewId);
  const templates = tab.category === 'templates';

  return (
    <div data-testid="new-tab-page" className="mx-auto flex max-w-xl flex-col gap-6 py-10">
      <div>
        <h1 className="text-2xl font-semibold text-fg">{greeting}</h1>
        <p className="mt-1 text-sm text-fg-muted">
          Pick up where you left off, or start something new.
        </p>
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          className={buttonClass}
          onClick={() => void (templates ? createTemplate() : createNote())}
        >
          {templates ? 'Create Template' : 'Create Note'}
          <kbd className="text-xs text-fg-subtle">{keyText(['⌘', 'N'])}</kbd>
        </button>
        <button type="button" className={buttonClass} disabled={!onOpenNote} onClick={onOpenNote}>
          Open Note
          <kbd className="text-xs text-fg-subtle">{keyText(['⌘', 'P'])}</kbd>
        </button>
      </div>
      <section aria-label="Recently viewed on the new tab">
        <h2 className="mb-1 px-3 text-xs font-semibold tracking-wide text-fg-muted uppercase">
          Recently viewed
        </h2>
        <RecentList items={items.slice(0, RECENTS_SHOWN)} label="Recent" onOpen={openRecent} />
      </section>
      {homeView ? (
        <section aria-label="Home page view">
          <button
            type="button"
            className={buttonClass}
            onClick={() =>
              openRecent({
                key: homeView.id,
                label: homeView.name,
                contentType: 'view',
                request: {
                  contentType: 'view',
                  fileId: homeView.id,
                  category: 'views',
                  title: homeView.name,
                },
              })
            }
          >
            {homeView.name}
          </button>
        </section>
      ) : null}
    </div>
  );
}
