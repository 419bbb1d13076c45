import * as Tooltip from '@radix-ui/react-tooltip';
import {
  CalendarDays,
  FileText,
  Inbox,
  LayoutList,
  LayoutTemplate,
  MessageSquare,
  Network,
  Plus,
  X,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { DragEvent as ReactDragEvent, MouseEvent as ReactMouseEvent, ReactNode } from 'react';

import { Icon } from '@/components/icons';
import { keyText } from '@/lib/keys';
import {
  currentPaneDrag,
  endPaneDrag,
  isPaneDrag,
  startPaneDrag,
  stripIndexOf,
  useSplitPaneActions,
  useSplitPaneWorkspace,
} from '@/lib/panes';
import type { Tab } from '@/lib/panes';
import { notice } from '@/lib/notices';

import { TabContextMenu } from './TabContextMenu';
import { tabLabel } from './tabLabels';

/** A click that follows a drag counts only this soon after the press. */
const CLICK_AFTER_DRAG_MS = 200;
const TOOLTIP_DELAY_MS = 700;

function TabIcon({ tab }: { tab: Tab }) {
  const size = 14;
  switch (tab.contentType ?? 'file') {
    case 'view':
      return tab.icon ? (
        <Icon name={tab.icon} color={tab.color ?? undefined} size={size} />
      ) : (
        <LayoutList size={size} aria-hidden />
      );
    case 'chat':
      return <MessageSquare size={size} aria-hidden />;
    case 'graph':
      return <Network size={size} aria-hidden />;
    case 'inbox':
      return <Inbox size={size} aria-hidden />;
    case 'file':
      if (tab.category === 'templates') return <LayoutTemplate size={size} aria-hidden />;
      if (tab.category === 'daily' || tab.category === 'weekly') {
        return <CalendarDays size={size} aria-hidden />;
      }
      return <FileText size={size} aria-hidden />;
  }
}

export function Hint({ text, children }: { text: ReactNode; children: ReactNode }) {
  return (
    <Tooltip.Root delayDuration={TOOLTIP_DELAY_MS}>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          side="bottom"
          sideOffset={4}
          className="z-50 rounded bg-surface-raised px-2 py-1 text-xs text-fg shadow"
        >
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

/** Reports a failed drop as its message. */
export function reportDropFailure(error: unknown): void {
  const message = error instanceof Error && error.message ? error.message : '';
  notice.error(message || 'Could not open this item in the pane.');
}

interface TabButtonProps {
  tab: Tab;
  index: number;
  active: boolean;
  paneTabs: Tab[];
}

function TabButton({ tab, index, active, paneTabs }: TabButtonProps) {
  const actions = useSplitPaneActions();
  const workspaceId = useSplitPaneWorkspace();
  const pressedAt = useRef(0);
  const dragged = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const label = tabLabel(tab);
  const preview = tab.isDirty && tab.openedViaNavigation !== false;
  const position = index < 9 ? ` ${keyText(['⌘', String(index + 1)])}` : '';

  const activate = () => {
    actions.activateTab(tab.id, tab.paneId).catch(() => undefined);
  };
  const close = () => {
    actions.closeTab(tab.id).catch(() => undefined);
  };

  return (
    <>
      <Hint text={`${label}${position}`}>
        <div
          role="tab"
          aria-selected={active}
          draggable
          data-testid="tab"
          data-tab-id={tab.id}
          data-active={active || undefined}
          data-preview={preview || undefined}
          className={`group relative flex h-full min-w-[128px] max-w-[224px] shrink-0 cursor-default select-none items-center gap-1.5 border-r border-line px-2 text-sm ${
            active ? 'bg-surface text-fg' : 'text-fg-muted hover:bg-surface-raised'
          } ${preview ? 'italic' : ''}`}
          onPointerDown={(event) => {
            if (event.button !== 0) return;
            pressedAt.current = performance.now();
            dragged.current = false;
          }}
          onClick={() => {
            if (dragged.current && performance.now() - pressedAt.current > CLICK_AFTER_DRAG_MS)
              return;
            activate();
          }}
          onMouseDown={(event) => {
            // The middle button would start the page's auto-scroll.
            if (event.button === 1) event.preventDefault();
          }}
          onAuxClick={(event) => {
            if (event.button !== 1) return;
            event.preventDefault();
            close();
          }}
          onContextMenu={(event: ReactMouseEvent) => {
            event.preventDefault();
            setMenu({ x: event.clientX, y: event.clientY });
          }}
          onDragStart={(event) => {
            if (!workspaceId) return;
            dragged.current = true;
            startPaneDrag(event.dataTransfer, {
              type: 'tab',
              workspaceId,
              tabId: tab.id,
              paneId: tab.paneId,
            });
            event.dataTransfer.setDragImage(event.currentTarget, 16, 16);
          }}
          onDragEnd={endPaneDrag}
        >
          <TabIcon tab={tab} />
          <span className="min-w-0 flex-1 truncate">{label}</span>
          <Hint text="Close Tab">
            <button
              type="button"
              aria-label={`Close ${label}`}
              className={`rounded p-0.5 hover:bg-surface-hover ${
                active ? 'visible' : 'invisible group-hover:visible'
              }`}
              onPointerDown={(event) => event.stopPropagation()}
              onClick={(event) => {
                event.stopPropagation();
                close();
              }}
            >
              <X size={12} aria-hidden />
            </button>
          </Hint>
        </div>
      </Hint>
      {menu ? (
        <TabContextMenu tab={tab} paneTabs={paneTabs} at={menu} onClose={() => setMenu(null)} />
      ) : null}
    </>
  );
}

interface TabStripProps {
  paneId: string;
  tabs: Tab[];
  activeTabId: number | null;
  className?: string;
}

/** A pane's tabs in a horizontally scrolling row, with the "New Tab" button. */
export function TabStrip({ paneId, tabs, activeTabId, className = '' }: TabStripProps) {
  const actions = useSplitPaneActions();
  const list = useRef<HTMLDivElement>(null);
  const [dropIndex, setDropIndex] = useState<number | null>(null);

  useLayoutEffect(() => {
    // The active tab is brought to the middle when it is not fully visible.
    const row = list.current;
    const active = row?.querySelector<HTMLElement>('[data-active]');
    if (!row || !active) return;
    const left = active.offsetLeft - row.scrollLeft;
    if (left < 0 || left + active.offsetWidth > row.clientWidth) {
      row.scrollLeft = active.offsetLeft - (row.clientWidth - active.offsetWidth) / 2;
    }
  }, [activeTabId, tabs.length]);

  useEffect(() => {
    const clear = () => setDropIndex(null);
    window.addEventListener('vellaris:pane-drag-end', clear);
    return () => window.removeEventListener('vellaris:pane-drag-end', clear);
  }, []);

  const indexAt = (event: ReactDragEvent) => {
    const elements = [
      ...(list.current?.querySelectorAll<HTMLElement>('[data-testid="tab"]') ?? []),
    ];
    const middles = elements.map((element) => {
      const rect = element.getBoundingClientRect();
      return rect.left + rect.width / 2;
    });
    const item = currentPaneDrag();
    const from =
      item?.type === 'tab' && item.paneId === paneId
        ? tabs.findIndex((tab) => tab.id === item.tabId)
        : null;
    return stripIndexOf(middles, event.clientX, from);
  };

  return (
    <div
      className={`flex min-w-0 items-stretch bg-sidebar ${className}`}
      data-testid="tab-strip"
      data-pane-id={paneId}
      onDragOver={(event) => {
        if (!isPaneDrag(event.dataTransfer) || !currentPaneDrag()) return;
        event.preventDefault();
        event.stopPropagation();
        setDropIndex(indexAt(event));
      }}
      onDragLeave={() => setDropIndex(null)}
      onDrop={(event) => {
        const item = currentPaneDrag();
        if (!item) return;
        event.preventDefault();
        event.stopPropagation();
        const targetIndex = indexAt(event);
        setDropIndex(null);
        endPaneDrag();
        actions
          .dropPaneItem({ paneId, item, zone: 'center', targetIndex })
          .catch(reportDropFailure);
      }}
    >
      <div ref={list} role="tablist" className="flex min-w-0 overflow-x-auto overflow-y-hidden">
        {tabs.map((tab, index) => (
          <div key={tab.id} className="relative flex">
            {dropIndex === index ? (
              <div className="absolute inset-y-1 left-0 z-10 w-0.5 bg-accent" />
            ) : null}
            <TabButton tab={tab} index={index} active={tab.id === activeTabId} paneTabs={tabs} />
          </div>
        ))}
      </div>
      <Hint text={`New Tab ${keyText(['⌘', 'T'])}`}>
        <button
          type="button"
          aria-label="New Tab"
          className="flex w-8 shrink-0 items-center justify-center text-fg-muted hover:text-fg"
          onClick={() => {
            actions
              .createOrActivateTab({
                contentType: 'file',
                fileId: null,
                title: 'New Tab',
                forceCreate: true,
                paneId,
              })
              .catch(() => undefined);
          }}
        >
          <Plus size={14} aria-hidden />
        </button>
      </Hint>
    </div>
  );
}
