import { useEffect, useState } from 'react';

import { currentWindow, listen } from '@/host';
import type { Unlisten } from '@/host';

/** Whether this window has focus, from the host's focus and blur events. */
export function useWindowFocused(): boolean {
  const [focused, setFocused] = useState(true);
  useEffect(() => {
    let alive = true;
    const unlisteners: Promise<Unlisten>[] = [
      listen(currentWindow.FOCUS_EVENT, () => setFocused(true)),
      listen(currentWindow.BLUR_EVENT, () => setFocused(false)),
    ];
    currentWindow
      .isFocused()
      .then((value) => {
        if (alive && typeof value === 'boolean') setFocused(value);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      unlisteners.forEach((unlisten) => unlisten.then((stop) => stop()).catch(() => undefined));
    };
  }, []);
  return focused;
}

/**
 * A left-button press on an element marked `data-window-drag` moves the
 * window; a double click there toggles maximisation.
 */
export function installWindowDrag(doc: Document): () => void {
  const inDragRegion = (event: MouseEvent) =>
    event.target instanceof Element && event.target.closest('[data-window-drag]') !== null;
  const press = (event: MouseEvent) => {
    if (event.button !== 0 || event.defaultPrevented || event.detail > 1) return;
    if (inDragRegion(event)) currentWindow.startDragging().catch(() => undefined);
  };
  const doubleClick = (event: MouseEvent) => {
    if (!event.defaultPrevented && inDragRegion(event)) {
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
