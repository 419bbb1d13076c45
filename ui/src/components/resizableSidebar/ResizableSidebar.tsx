import { useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';

import { OVERLAY_BELOW, draggedWidth, shownWidth, storedWidth } from './sizing';
import type { SidebarLimits } from './sizing';

export interface ResizableSidebarProps {
  limits: SidebarLimits;
  /** The stored (unzoomed) width. */
  width: number;
  /** The interface zoom factor (1 at 100 percent). */
  zoom: number;
  /** Called once per drag, at its end: the width to store, or closed. */
  onResizeEnd(change: { isOpen: true; width: number } | { isOpen: false }): void;
  label: string;
  children: ReactNode;
}

function useNarrowWindow(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < OVERLAY_BELOW);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < OVERLAY_BELOW);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return narrow;
}

/** A sidebar whose edge drags its width; below the closing width it closes. */
export function ResizableSidebar({
  limits,
  width,
  zoom,
  onResizeEnd,
  label,
  children,
}: ResizableSidebarProps) {
  const [drag, setDrag] = useState<{ open: boolean; width: number } | null>(null);
  const start = useRef<{ x: number; width: number } | null>(null);
  const narrow = useNarrowWindow();
  const shown = drag ?? { open: true, width: shownWidth(width, limits, zoom) };
  const sign = limits.side === 'left' ? 1 : -1;

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    start.current = { x: event.clientX, width: shown.width };
    setDrag(shown);
  };
  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    const raw = start.current.width + sign * (event.clientX - start.current.x);
    setDrag(draggedWidth(raw, limits, zoom));
  };
  const onPointerUp = (event: React.PointerEvent<HTMLDivElement>) => {
    if (!start.current) return;
    event.currentTarget.releasePointerCapture(event.pointerId);
    start.current = null;
    const ended = drag ?? shown;
    setDrag(null);
    onResizeEnd(storedWidth(ended, zoom));
  };

  const edge = limits.side === 'left' ? 'right-0' : 'left-0';
  const place = narrow
    ? `absolute inset-y-0 z-30 shadow-lg ${limits.side === 'left' ? 'left-0' : 'right-0'}`
    : 'relative';
  return (
    <aside
      aria-label={label}
      data-testid={`sidebar-${label.toLowerCase()}`}
      className={`${place} flex h-full shrink-0 flex-col overflow-hidden border-line bg-sidebar ${
        limits.side === 'left' ? 'border-r' : 'border-l'
      }`}
      style={{ width: shown.open ? shown.width : 0 }}
    >
      {children}
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={`Resize ${label}`}
        className={`absolute inset-y-0 ${edge} w-1.5 cursor-col-resize hover:bg-accent/40`}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      />
    </aside>
  );
}
