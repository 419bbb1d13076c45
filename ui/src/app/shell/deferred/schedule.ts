// When a deferred group mounts: after its delay, the first of a timer and an
// idle callback, both with the time left until its deadline. WebKitGTK has no
// requestIdleCallback; the timer alone decides there.

export interface GroupClock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestIdleCallback?(run: () => void, options: { timeout: number }): unknown;
  cancelIdleCallback?(handle: unknown): void;
}

export interface GroupTiming {
  /** Ms before the group arms (0: at once). */
  delay: number;
  /** Ms after which it mounts at the latest. */
  deadline: number;
}

export const EVENT_BRIDGES: GroupTiming = { delay: 0, deadline: 250 };
export const BACKGROUND_INTEGRATIONS: GroupTiming = { delay: 1000, deadline: 2500 };
/** The account group waits on a plain timer. */
export const ACCOUNT_SETTINGS_MS = 250;

/** Calls `mount` once, at the group's time; answers a cancel function. */
export function scheduleGroup(
  clock: GroupClock,
  timing: GroupTiming,
  mount: () => void,
): () => void {
  let done = false;
  let delayTimer: unknown;
  let deadlineTimer: unknown;
  let idle: unknown;
  const cancelAll = () => {
    if (delayTimer !== undefined) clock.clearTimeout(delayTimer);
    if (deadlineTimer !== undefined) clock.clearTimeout(deadlineTimer);
    if (idle !== undefined) clock.cancelIdleCallback?.(idle);
  };
  const fire = () => {
    if (done) return;
    done = true;
    cancelAll();
    mount();
  };
  const arm = () => {
    const left = Math.max(0, timing.deadline - timing.delay);
    deadlineTimer = clock.setTimeout(fire, left);
    if (clock.requestIdleCallback) idle = clock.requestIdleCallback(fire, { timeout: left });
  };
  if (timing.delay === 0) arm();
  else delayTimer = clock.setTimeout(arm, timing.delay);
  return () => {
    done = true;
    cancelAll();
  };
}

/** The window's own clock; without requestIdleCallback where the engine lacks it. */
export function windowClock(win: Window): GroupClock {
  const idle = win as Window & {
    requestIdleCallback?: (run: () => void, options: { timeout: number }) => number;
    cancelIdleCallback?: (handle: number) => void;
  };
  return {
    setTimeout: (run, ms) => win.setTimeout(run, ms),
    clearTimeout: (handle) => win.clearTimeout(handle as number),
    ...(typeof idle.requestIdleCallback === 'function'
      ? {
          requestIdleCallback: (run, options) => idle.requestIdleCallback!(run, options),
          cancelIdleCallback: (handle) => idle.cancelIdleCallback?.(handle as number),
        }
      : {}),
  };
}
