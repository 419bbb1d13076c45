// The pane drag in progress, kept in window memory: the drag data carries
// only its type, which is all a page may read before the drop.
import type { PaneDragItem } from './types';

export const PANE_ITEM_TYPE = 'application/x-vellaris-pane-item';
export const PANE_DRAG_END_EVENT = 'vellaris:pane-drag-end';

let current: PaneDragItem | null = null;
const listeners = new Set<() => void>();

export function currentPaneDrag(): PaneDragItem | null {
  return current;
}

export function subscribePaneDrag(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Starts a drag of `item` on `dataTransfer`. */
export function startPaneDrag(dataTransfer: DataTransfer | null, item: PaneDragItem): void {
  current = item;
  dataTransfer?.setData(PANE_ITEM_TYPE, JSON.stringify({ type: item.type }));
  if (dataTransfer) dataTransfer.effectAllowed = 'move';
  listeners.forEach((listener) => listener());
}

/** Ends the drag (drag end, drop, window blur or Escape); the window hears `vellaris:pane-drag-end`. */
export function endPaneDrag(): void {
  if (!current) return;
  current = null;
  listeners.forEach((listener) => listener());
  window.dispatchEvent(new Event(PANE_DRAG_END_EVENT));
}

export const isPaneDrag = (dataTransfer: DataTransfer | null): boolean =>
  Boolean(dataTransfer?.types.includes(PANE_ITEM_TYPE));
