// Where a drag over a pane would land: a pure function of the pane's
// rectangle, the pointer, the pane's tab count and what is dragged.
import type { DropZone } from './types';

export const MIN_SIDE_WIDTH = 360;
export const MIN_SIDE_HEIGHT = 280;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface DragSource {
  type: 'tab' | 'sidebar';
  /** For a tab: the pane it comes from. */
  paneId?: string;
}

export interface ZoneQuery {
  rect: Rect;
  pointer: { x: number; y: number };
  paneId: string;
  tabCount: number;
  source: DragSource;
}

/** The zone under the pointer, or null where nothing may be dropped. */
export function dropZoneOf({
  rect,
  pointer,
  paneId,
  tabCount,
  source,
}: ZoneQuery): DropZone | null {
  const { x, y } = pointer;
  if (x < rect.left || y < rect.top || x > rect.left + rect.width || y > rect.top + rect.height) {
    return null;
  }
  const ownPane = source.type === 'tab' && source.paneId === paneId;
  // The only tab of a pane has nowhere to go within that pane.
  if (ownPane && tabCount <= 1) return null;
  let zone: DropZone = 'center';
  if (tabCount > 0) {
    const candidates: [DropZone, number][] = [];
    if (rect.width >= MIN_SIDE_WIDTH) {
      const third = rect.width / 3;
      candidates.push(
        ['left', (x - rect.left) / third],
        ['right', (rect.left + rect.width - x) / third],
      );
    }
    if (rect.height >= MIN_SIDE_HEIGHT) {
      const third = rect.height / 3;
      candidates.push(
        ['top', (y - rect.top) / third],
        ['bottom', (rect.top + rect.height - y) / third],
      );
    }
    let best: [DropZone, number] | undefined;
    for (const candidate of candidates) if (!best || candidate[1] < best[1]) best = candidate;
    if (best && best[1] <= 1) zone = best[0];
  }
  if (ownPane && zone === 'center') return null;
  return zone;
}

/**
 * The index a drop over a tab strip takes: the first tab whose horizontal
 * middle lies right of the pointer, else the count; one less when a tab moves
 * later within its own strip (it leaves its old place first).
 */
export function stripIndexOf(
  middles: readonly number[],
  pointerX: number,
  draggedIndex: number | null = null,
): number {
  let index = middles.findIndex((middle) => middle > pointerX);
  if (index < 0) index = middles.length;
  if (draggedIndex !== null && draggedIndex >= 0 && index > draggedIndex) index -= 1;
  return index;
}

/** The drop preview's rectangle inside the pane: a half for a side, else the whole pane. */
export function previewRectOf(zone: DropZone, rect: Rect): Rect {
  const { left, top, width, height } = rect;
  switch (zone) {
    case 'left':
      return { left, top, width: width / 2, height };
    case 'right':
      return { left: left + width / 2, top, width: width / 2, height };
    case 'top':
      return { left, top, width, height: height / 2 };
    case 'bottom':
      return { left, top: top + height / 2, width, height: height / 2 };
    case 'center':
      return rect;
  }
}
