import { useEffect, useRef, useState } from 'react';
import type { RefObject } from 'react';

import { currentWindow, useHostEvent } from '@/host';

/**
 * Whether the window has the focus, as a ref set the moment the host says so:
 * an event handled right after a blur must already see it, not wait for a render.
 */
export function useWindowFocusRef(): RefObject<boolean> {
  const focused = useRef(true);
  const heard = useRef(false);
  useHostEvent('window://focus', () => {
    heard.current = true;
    focused.current = true;
  });
  useHostEvent('window://blur', () => {
    heard.current = true;
    focused.current = false;
  });
  useEffect(() => {
    let alive = true;
    currentWindow
      .isFocused()
      .then((value) => {
        // A focus event heard meanwhile is newer than this answer.
        if (alive && !heard.current && typeof value === 'boolean') focused.current = value;
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return focused;
}

/** Whether this window has focus, from the host's focus and blur events. */
export function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(true);
  useHostEvent('window://focus', () => setFocused(true));
  useHostEvent('window://blur', () => setFocused(false));
  useEffect(() => {
    let alive = true;
    currentWindow
      .isFocused()
      .then((value) => {
        if (alive && typeof value === 'boolean') setFocused(value);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return focused;
}

/** Presses on these start no drag, even inside a drag region: they are the controls. */
export const NO_DRAG_SELECTOR =
  'button, a, input, select, textarea, [role=menuitem], [role=tab], [contenteditable], [data-no-drag]';

/** Whether a press at `target` moves the window. */
export function startsWindowDrag(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(NO_DRAG_SELECTOR)) return false;
  return target.closest('[data-window-drag]') !== null;
}

/**
 * A left-button press on an element marked `data-window-drag` (not on a
 * control inside it) moves the window; a double click there toggles
 * maximisation.
 */
export function installWindowDrag(doc: Document): () => void {
  const press = (event: MouseEvent) => {
    if (event.button !== 0 || event.defaultPrevented || event.detail > 1) return;
    if (startsWindowDrag(event.target)) currentWindow.startDragging().catch(() => undefined);
  };
  const doubleClick = (event: MouseEvent) => {
    if (!event.defaultPrevented && startsWindowDrag(event.target)) {
      currentWindow.toggleMaximize().catch(() => undefined);
    }
  };
  doc.addEventListener('mousedown', press);
  doc.addEventListener('dblclick', doubleClick);
  return () => {
    doc.removeEventListener('mousedown', press);
    doc.removeEventListener('dblclick', doubleClick);
  };
}
