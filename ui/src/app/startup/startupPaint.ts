import { useEffect, useLayoutEffect, useState } from 'react';

import { STARTUP_READY_CLASS, STARTUP_READY_EVENT } from '@/lib/startup';

// The start-up paint: the host page's sketch stays over the window until the
// first real frame is ready. Views hold named blockers while they load; once
// the shell marks itself ready and no blocker is held, the sketch is removed
// after a timer or two animation frames, whichever comes first.

export { STARTUP_READY_CLASS, STARTUP_READY_EVENT };

export interface StartupPaint {
  markReady(): void;
  /** Holds the reveal until the answered release function runs. */
  hold(name: string): () => void;
  fallbackReveal(): void;
  isRevealed(): boolean;
  /** Names of the blockers held now. */
  heldBlockers(): string[];
}

export function createStartupPaint(win: Window): StartupPaint {
  const doc = win.document;
  let ready = false;
  let revealed = false;
  const blockers = new Map<symbol, string>();
  let unblocked = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;

  const cancelScheduled = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (frame !== undefined) win.cancelAnimationFrame(frame);
    timer = undefined;
    frame = undefined;
  };

  const reveal = () => {
    if (revealed) return;
    revealed = true;
    cancelScheduled();
    doc.documentElement.classList.add(STARTUP_READY_CLASS);
    doc.getElementById('startup-shell')?.remove();
    win.performance?.mark?.('vellaris:startup-revealed');
    win.dispatchEvent(new Event(STARTUP_READY_EVENT));
  };

  const schedule = () => {
    if (!ready || blockers.size > 0) return;
    if (!unblocked) {
      // Whether or not the fallback revealed the window first: says that the
      // views would have revealed it on their own.
      unblocked = true;
      win.performance?.mark?.('vellaris:startup-unblocked');
    }
    if (revealed || timer !== undefined || frame !== undefined) return;
    timer = setTimeout(reveal, doc.hidden ? 0 : 100);
    frame = win.requestAnimationFrame(() => {
      frame = win.requestAnimationFrame(reveal);
    });
  };

  return {
    markReady() {
      ready = true;
      schedule();
    },
    hold(name) {
      if (revealed) return () => undefined;
      const token = Symbol(name);
      blockers.set(token, name);
      cancelScheduled();
      return () => {
        if (blockers.delete(token)) schedule();
      };
    },
    fallbackReveal() {
      win.performance?.mark?.('vellaris:startup-fallback');
      reveal();
    },
    isRevealed: () => revealed,
    heldBlockers: () => [...blockers.values()],
  };
}

export const startupPaint: StartupPaint = createStartupPaint(window);

/** Holds a blocker of `name` while `ready` is false. */
export function useStartupBlocker(name: string, ready: boolean): void {
  useLayoutEffect(() => {
    if (ready) return undefined;
    return startupPaint.hold(name);
  }, [name, ready]);
}

/** Runs `run` in the animation frame after the next one; answers a cancel function. */
export function scheduleAfterFirstPaint(run: () => void): () => void {
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(frame);
}

/** False until the window's first frame is on screen (revealed, then two frames). */
export function useAfterFirstPaint(paint: StartupPaint = startupPaint): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let cancel: (() => void) | undefined;
    const afterReveal = () => {
      cancel = scheduleAfterFirstPaint(() => setPainted(true));
    };
    if (paint.isRevealed()) afterReveal();
    else window.addEventListener(STARTUP_READY_EVENT, afterReveal, { once: true });
    return () => {
      window.removeEventListener(STARTUP_READY_EVENT, afterReveal);
      cancel?.();
    };
  }, [paint]);
  return painted;
}
