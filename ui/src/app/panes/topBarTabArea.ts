// The top bar's tab area: the element the strips of the panes along the
// window's top edge are placed into.
import { useSyncExternalStore } from 'react';

let area: HTMLElement | null = null;
const listeners = new Set<() => void>();

/** The top bar's ref callback for its tab area. */
export function setTopBarTabArea(element: HTMLElement | null): void {
  if (area === element) return;
  area = element;
  listeners.forEach((listener) => listener());
}

export function useTopBarTabArea(): HTMLElement | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => area,
    () => null,
  );
}
