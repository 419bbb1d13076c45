import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { Group, Panel, Separator } from 'react-resizable-panels';
import type { GroupImperativeHandle, Layout } from 'react-resizable-panels';

import {
  MAX_PANE_SIZE,
  MIN_PANE_SIZE,
  PANE_DRAG_END_EVENT,
  clampPaneSize,
  currentPaneDrag,
  dropZoneOf,
  endPaneDrag,
  isPaneDrag,
  previewRectOf,
  useFocusedPaneId,
  usePane,
  usePaneCount,
  usePaneTabs,
  usePanes,
  useSplitPaneActions,
  useSplitPaneSelector,
} from '@/lib/panes';
import type { DropZone, PaneRecord, Tab } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

import { scheduleGroup, windowClock } from '../shell/deferred/schedule';

import { TabContent, preloadNoteView } from './TabContent';
import { TabStrip, reportDropFailure } from './TabStrip';
import { isNoteTab } from './tabLabels';
import { useTopBarTabArea } from './topBarTabArea';
import { usePaneKeys } from './usePaneKeys';

export const PANE_LAYOUT_EVENT = 'vellaris:pane-layout';
/** Size changes are written this long after the last one (at once when a drag ends). */
const RESIZE_WRITE_MS = 250;
/** When the editor's code loads ahead of the first note: when idle, at the latest after 2 s. */
const EDITOR_PRELOAD = { delay: 0, deadline: 2000 };
/** Note tabs kept mounted per pane, the active one included. */
const MOUNTED_NOTE_TABS = 10;

/** The note tabs to keep mounted: the active tab and the most recently active note tabs. */
function useMountedTabs(tabs: Tab[], activeTabId: number | null): Tab[] {
  const recent = useRef<number[]>([]);
  if (activeTabId !== null && recent.current[0] !== activeTabId) {
    recent.current = [activeTabId, ...recent.current.filter((id) => id !== activeTabId)];
  }
  const byId = new Map(tabs.map((tab) => [tab.id, tab]));
  recent.current = recent.current.filter((id) => byId.has(id));
  const kept: Tab[] = [];
  for (const id of recent.current) {
    const tab = byId.get(id)!;
    if (id === activeTabId) kept.push(tab);
    else if (isNoteTab(tab) && kept.filter(isNoteTab).length < MOUNTED_NOTE_TABS - 1)
      kept.push(tab);
  }
  return kept;
}

/** Places the strip over the pane's horizontal extent inside the top bar's tab area. */
function TopBarStrip({
  pane,
  tabs,
  paneElement,
}: {
  pane: PaneRecord;
  tabs: Tab[];
  paneElement: HTMLElement | null;
}) {
  const area = useTopBarTabArea();
  const [place, setPlace] = useState<CSSProperties | null>(null);
  useLayoutEffect(() => {
    if (!area || !paneElement) return undefined;
    const align = () => {
      const paneRect = paneElement.getBoundingClientRect();
      const areaRect = area.getBoundingClientRect();
      setPlace({ left: paneRect.left - areaRect.left, width: paneRect.width });
    };
    align();
    const observer = new ResizeObserver(align);
    observer.observe(paneElement);
    observer.observe(area);
    window.addEventListener('resize', align);
    window.addEventListener(PANE_LAYOUT_EVENT, align);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', align);
      window.removeEventListener(PANE_LAYOUT_EVENT, align);
    };
  }, [area, paneElement]);
  if (!area || !place) return null;
  return createPortal(
    <div className="absolute inset-y-0 flex" style={place}>
      <TabStrip
        paneId={pane.id}
        tabs={tabs}
        activeTabId={pane.activeTabId}
        className="h-full w-full"
      />
    </div>,
    area,
  );
}

function LeafPane({ pane, touchesTop }: { pane: PaneRecord; touchesTop: boolean }) {
  const actions = useSplitPaneActions();
  const tabs = usePaneTabs(pane.id);
  const focusedPaneId = useFocusedPaneId();
  const paneCount = usePaneCount();
  const dim = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'interface', 'dimInactivePanes', true),
  );
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [zone, setZone] = useState<DropZone | null>(null);
  const focused = focusedPaneId === pane.id;
  const mounted = useMountedTabs(tabs, pane.activeTabId);

  // An empty leaf beside other panes is closed, once.
  const closedOnce = useRef(false);
  useEffect(() => {
    if (tabs.length > 0 || paneCount <= 1 || closedOnce.current) return;
    closedOnce.current = true;
    actions.closePane(pane.id).catch(() => undefined);
  }, [tabs.length, paneCount, pane.id, actions]);

  useEffect(() => {
    const clear = () => setZone(null);
    window.addEventListener(PANE_DRAG_END_EVENT, clear);
    return () => window.removeEventListener(PANE_DRAG_END_EVENT, clear);
  }, []);

  const zoneAt = (x: number, y: number): DropZone | null => {
    const item = currentPaneDrag();
    if (!item || !element) return null;
    const rect = element.getBoundingClientRect();
    return dropZoneOf({
      rect: { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
      pointer: { x, y },
      paneId: pane.id,
      tabCount: tabs.length,
      source: item.type === 'tab' ? { type: 'tab', paneId: item.paneId } : { type: 'sidebar' },
    });
  };

  const preview =
    zone && element
      ? previewRectOf(zone, {
          left: 0,
          top: 0,
          width: element.clientWidth,
          height: element.clientHeight,
        })
      : null;

  return (
    <div
      ref={setElement}
      data-testid="pane"
      data-pane-id={pane.id}
      data-focused={focused || undefined}
      className="relative flex h-full min-h-0 w-full min-w-0 flex-col"
      style={{ opacity: !focused && dim ? 0.7 : 1 }}
      onPointerDownCapture={(event) => {
        // A tab's menu is drawn in this pane's tree but is not a press in the pane.
        if ((event.target as Element).closest?.('[role="menu"]')) return;
        if (!focused && pane.activeTabId !== null) {
          actions.activateTab(pane.activeTabId, pane.id).catch(() => undefined);
        }
      }}
      onDragOver={(event) => {
        if (!isPaneDrag(event.dataTransfer)) return;
        const next = zoneAt(event.clientX, event.clientY);
        setZone(next);
        if (next) event.preventDefault();
      }}
      onDragLeave={(event) => {
        if (!element?.contains(event.relatedTarget as Node | null)) setZone(null);
      }}
      onDrop={(event) => {
        const item = currentPaneDrag();
        const target = zoneAt(event.clientX, event.clientY);
        setZone(null);
        if (!item || !target) return;
        event.preventDefault();
        endPaneDrag();
        actions.dropPaneItem({ paneId: pane.id, item, zone: target }).catch(reportDropFailure);
      }}
    >
      {tabs.length > 0 && touchesTop ? (
        <TopBarStrip pane={pane} tabs={tabs} paneElement={element} />
      ) : null}
      {tabs.length > 0 && !touchesTop ? (
        <TabStrip
          paneId={pane.id}
          tabs={tabs}
          activeTabId={pane.activeTabId}
          className="h-9 shrink-0 border-b border-line"
        />
      ) : null}
      <div className="relative min-h-0 flex-1">
        {tabs.length === 0 ? <div data-testid="pane-empty" className="h-full" /> : null}
        {mounted.map((tab) => (
          <TabContent key={tab.id} tab={tab} hidden={tab.id !== pane.activeTabId} />
        ))}
      </div>
      {preview ? (
        <div
          data-testid="drop-preview"
          data-zone={zone}
          className="pointer-events-none absolute z-20 rounded border-2 border-accent bg-accent/10"
          style={preview}
        />
      ) : null}
    </div>
  );
}

function SplitNode({ pane, touchesTop }: { pane: PaneRecord; touchesTop: boolean }) {
  const actions = useSplitPaneActions();
  const childIds = pane.childIds ?? [];
  const children = usePanes(childIds).filter((child) => child !== null);
  const group = useRef<GroupImperativeHandle | null>(null);
  const pending = useRef(new Map<string, number>());
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const dragging = useRef(false);
  const stored = useRef(children);
  stored.current = children;

  const write = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const sizes = [...pending.current].map(([paneId, size]) => ({ paneId, size }));
    pending.current.clear();
    if (sizes.length > 0) actions.batchResizePanes(sizes).catch(() => undefined);
  };

  useEffect(() => {
    const release = () => {
      if (!dragging.current) return;
      dragging.current = false;
      write();
    };
    window.addEventListener('pointerup', release);
    return () => {
      window.removeEventListener('pointerup', release);
      clearTimeout(timer.current);
    };
    // `write` reads only refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Sizes stored by another window are shown here too.
  const sizesKey = children.map((child) => `${child.id}:${clampPaneSize(child.size)}`).join(',');
  useEffect(() => {
    const handle = group.current;
    if (!handle || dragging.current) return;
    const now = handle.getLayout();
    const wanted: Layout = {};
    let differs = false;
    for (const child of stored.current) {
      wanted[child.id] = clampPaneSize(child.size) * 100;
      if (Math.abs((now[child.id] ?? 0) - wanted[child.id]!) > 0.1) differs = true;
    }
    if (differs) handle.setLayout(wanted);
  }, [sizesKey]);

  const layoutKey = childIds.join(',');
  const defaults = useMemo(() => {
    const layout: Layout = {};
    for (const child of stored.current) layout[child.id] = clampPaneSize(child.size) * 100;
    return layout;
    // Only a new set of children starts from the stored sizes again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layoutKey]);

  const horizontal = pane.type === 'horizontal';
  return (
    <Group
      key={layoutKey}
      groupRef={group}
      orientation={horizontal ? 'horizontal' : 'vertical'}
      defaultLayout={defaults}
      className="h-full w-full"
      data-testid="pane-split"
      data-direction={pane.type}
      onLayoutChange={(layout) => {
        window.dispatchEvent(new Event(PANE_LAYOUT_EVENT));
        for (const child of stored.current) {
          const size = (layout[child.id] ?? 0) / 100;
          if (Math.abs(size - child.size) > 0.001) pending.current.set(child.id, size);
          else pending.current.delete(child.id);
        }
        if (dragging.current || pending.current.size === 0) return;
        clearTimeout(timer.current);
        timer.current = setTimeout(write, RESIZE_WRITE_MS);
      }}
    >
      {children.map((child, index) => (
        <PanelWithHandle
          key={child.id}
          child={child}
          first={index === 0}
          horizontal={horizontal}
          touchesTop={touchesTop && (horizontal || index === 0)}
          onPress={() => {
            dragging.current = true;
            clearTimeout(timer.current);
          }}
        />
      ))}
    </Group>
  );
}

function PanelWithHandle({
  child,
  first,
  horizontal,
  touchesTop,
  onPress,
}: {
  child: PaneRecord;
  first: boolean;
  horizontal: boolean;
  touchesTop: boolean;
  onPress(): void;
}) {
  return (
    <>
      {first ? null : (
        <Separator
          className={`group flex shrink-0 items-center justify-center ${horizontal ? 'w-2' : 'h-2'}`}
          data-testid="pane-resize-handle"
          onPointerDown={onPress}
        >
          <div
            className={`rounded-full bg-fg-subtle opacity-20 transition-opacity group-hover:opacity-70 group-focus-visible:opacity-70 group-data-[separator=active]:opacity-70 ${
              horizontal ? 'h-8 w-0.5' : 'h-0.5 w-8'
            }`}
          />
        </Separator>
      )}
      <Panel
        id={child.id}
        minSize={`${MIN_PANE_SIZE * 100}`}
        maxSize={`${MAX_PANE_SIZE * 100}`}
        className="h-full w-full"
      >
        <PaneNode paneId={child.id} touchesTop={touchesTop} />
      </Panel>
    </>
  );
}

function PaneNode({ paneId, touchesTop }: { paneId: string; touchesTop: boolean }) {
  const pane = usePane(paneId);
  if (!pane) return null;
  if (pane.type === 'leaf') return <LeafPane pane={pane} touchesTop={touchesTop} />;
  return <SplitNode pane={pane} touchesTop={touchesTop} />;
}

/** The window-wide end of a pane drag: blur and Escape end it as a drop would. */
function usePaneDragEnd(): void {
  useEffect(() => {
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') endPaneDrag();
    };
    window.addEventListener('blur', endPaneDrag);
    window.addEventListener('drop', endPaneDrag);
    document.addEventListener('keydown', escape);
    return () => {
      window.removeEventListener('blur', endPaneDrag);
      window.removeEventListener('drop', endPaneDrag);
      document.removeEventListener('keydown', escape);
    };
  }, []);
}

/** The workspace's panes from the layout's root down. */
export function PaneLayout() {
  const rootId = useSplitPaneSelector((snapshot) => snapshot.layout?.rootPaneId ?? null);
  usePaneKeys();
  usePaneDragEnd();
  // The editor's code loads while the window is idle, before the first note asks for it.
  useEffect(() => scheduleGroup(windowClock(window), EDITOR_PRELOAD, preloadNoteView), []);
  return (
    <div className="h-full w-full" data-testid="pane-layout">
      {rootId ? <PaneNode paneId={rootId} touchesTop /> : null}
    </div>
  );
}
