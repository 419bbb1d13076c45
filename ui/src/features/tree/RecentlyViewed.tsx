// "Recently viewed": the sidebar section with its first items, the popover
// with more of them and "Clear History", and the list both use.
import { ClockIcon } from '@heroicons/react/24/outline';
import { FileText, Inbox, MessageSquare, Table2, Waypoints } from 'lucide-react';
import { useEffect, useRef } from 'react';

import { clearRecentlyViewed } from '@/lib/db';
import { notice } from '@/lib/notices';
import { useSplitPaneActions } from '@/lib/panes';
import { TOGGLE_RECENTLY_VIEWED_POPOVER } from '@/lib/store/commandActions';
import type { AppCommandsState } from '@/lib/store/commandActions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import type { RootState } from '@/lib/store/rootReducer';
import { errorText } from '@/lib/files/workspace';

import { RECENTS_EMPTY, RECENTS_IN_POPOVER, RECENTS_SHOWN, useRecentlyViewed } from './recents';
import type { RecentItem } from './recents';

const ICONS = {
  file: FileText,
  view: Table2,
  chat: MessageSquare,
  graph: Waypoints,
  inbox: Inbox,
} as const;

/** Opens the item in a tab of the focused pane. */
export function useOpenRecent(): (item: RecentItem) => void {
  const panes = useSplitPaneActions();
  return (item) => {
    panes
      .createOrActivateTab(item.request)
      .catch((error: unknown) => notice.error(errorText(error)));
  };
}

export function RecentList({
  items,
  label,
  onOpen,
}: {
  items: readonly RecentItem[];
  label: string;
  onOpen(item: RecentItem): void;
}) {
  if (items.length === 0)
    return <p className="px-3 py-1.5 text-sm text-fg-subtle">{RECENTS_EMPTY}</p>;
  return (
    <ul aria-label={label} className="px-1">
      {items.map((item) => {
        const Icon = ICONS[item.contentType];
        return (
          <li key={item.key}>
            <button
              type="button"
              data-recent={item.key}
              className="flex h-7 w-full items-center gap-1.5 rounded px-2 text-left text-sm hover:bg-surface-hover"
              onClick={() => onOpen(item)}
            >
              <Icon size={14} className="shrink-0 text-fg-subtle" aria-hidden />
              <span className="min-w-0 flex-1 truncate">{item.label}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

const popoverOpen = (state: RootState) =>
  (state as RootState & { appCommands?: AppCommandsState }).appCommands
    ?.isRecentlyViewedPopoverOpen ?? false;

function RecentlyViewedPopover({ ws, onOpen }: { ws: string; onOpen(item: RecentItem): void }) {
  const dispatch = useAppDispatch();
  const { items } = useRecentlyViewed(ws);
  const box = useRef<HTMLDivElement>(null);
  const close = () => dispatch(TOGGLE_RECENTLY_VIEWED_POPOVER({ forceCondition: false }));
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const outside = (event: MouseEvent) => {
      const target = event.target as Element | null;
      if (box.current?.contains(target) || target?.closest?.('[data-recents-toggle]')) return;
      closeRef.current();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('keydown', escape, true);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('keydown', escape, true);
    };
  }, []);
  return (
    <div
      ref={box}
      role="dialog"
      aria-label="Recently viewed"
      className="absolute top-full right-2 left-2 z-50 mt-1 rounded-md border border-line bg-surface py-1 shadow-lg"
    >
      <RecentList
        items={items.slice(0, RECENTS_IN_POPOVER)}
        label="Recently viewed items"
        onOpen={(item) => {
          close();
          onOpen(item);
        }}
      />
      {items.length > 0 ? (
        <div className="mt-1 border-t border-line px-1 pt-1">
          <button
            type="button"
            className="w-full rounded px-2 py-1 text-left text-sm text-fg-muted hover:bg-surface-hover"
            onClick={() => {
              clearRecentlyViewed(ws).catch((error: unknown) => notice.error(errorText(error)));
            }}
          >
            Clear History
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** The sidebar's "Recently viewed" section: the first items and the popover's toggle. */
export function RecentlyViewedSection({ ws }: { ws: string }) {
  const dispatch = useAppDispatch();
  const open = useAppSelector(popoverOpen);
  const { items, loading } = useRecentlyViewed(ws);
  const openRecent = useOpenRecent();
  return (
    <section aria-label="Recently viewed" className="relative shrink-0 pb-1">
      <header className="flex items-center gap-1 px-3 py-1.5">
        <h2 className="flex-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">
          Recently viewed
        </h2>
        <button
          type="button"
          data-recents-toggle
          title="Show recently viewed"
          aria-label="Show recently viewed"
          aria-expanded={open}
          className="rounded p-1 hover:bg-surface-hover"
          onClick={() => dispatch(TOGGLE_RECENTLY_VIEWED_POPOVER())}
        >
          <ClockIcon className="size-4" aria-hidden="true" />
        </button>
      </header>
      {loading ? null : (
        <RecentList
          items={items.slice(0, RECENTS_SHOWN)}
          label="Recently viewed notes"
          onOpen={openRecent}
        />
      )}
      {open ? <RecentlyViewedPopover ws={ws} onOpen={openRecent} /> : null}
    </section>
  );
}
