// Node views draw their full form only near the visible area: each kind has
// its own distance above and below the viewport.
export const NEAR_VIEWPORT_PX = { link: 600, media: 1000, mermaid: 1500, codeBlock: 1200 } as const;

export type NearViewportKind = keyof typeof NEAR_VIEWPORT_PX;

export interface NearViewportOptions {
  /** Stop watching once the element was near: what it drew stays drawn. */
  once?: boolean;
}

interface Watch {
  onChange: (near: boolean) => void;
  once: boolean;
}

interface Group {
  observer: IntersectionObserver;
  watches: Map<Element, Watch>;
}

// One observer per scroll container and kind. The distance is measured from
// the note's own scroll container: against the window, the container's clip
// would hide every element until it is actually visible.
const byRoot = new WeakMap<Element, Map<NearViewportKind, Group>>();
const byWindow = new Map<NearViewportKind, Group>();
const scrolls = new WeakMap<Element, boolean>();

function isScroller(element: Element): boolean {
  let known = scrolls.get(element);
  if (known === undefined) {
    const overflow = getComputedStyle(element).overflowY;
    known = overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay';
    scrolls.set(element, known);
  }
  return known;
}

function scrollRootOf(element: Element): Element | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    if (at === document.body || at === document.documentElement) return null;
    if (isScroller(at)) return at;
  }
  return null;
}

function groupFor(root: Element | null, kind: NearViewportKind): Group {
  let groups = root ? byRoot.get(root) : byWindow;
  if (!groups) {
    groups = new Map();
    byRoot.set(root!, groups);
  }
  let group = groups.get(kind);
  if (!group) {
    const watches = new Map<Element, Watch>();
    const observer = new IntersectionObserver(
      (entries) => {
        // The last entry of an element is its current state.
        const latest = new Map<Element, boolean>();
        for (const entry of entries) latest.set(entry.target, entry.isIntersecting);
        for (const [target, near] of latest) {
          const watch = watches.get(target);
          if (!watch) continue;
          if (near && watch.once) {
            watches.delete(target);
            observer.unobserve(target);
          }
          watch.onChange(near);
        }
      },
      { root, rootMargin: `${NEAR_VIEWPORT_PX[kind]}px 0px` },
    );
    group = { observer, watches };
    groups.set(kind, group);
  }
  return group;
}

/**
 * Calls `onChange` with whether `element` is within the kind's distance of
 * the viewport (at once where there is no IntersectionObserver); answers the
 * function that stops watching.
 */
export function watchNearViewport(
  element: Element,
  kind: NearViewportKind,
  onChange: (near: boolean) => void,
  options: NearViewportOptions = {},
): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    onChange(true);
    return () => undefined;
  }
  const watch: Watch = { onChange, once: Boolean(options.once) };
  let group: Group | null = null;
  let stopped = false;
  const start = () => {
    if (stopped || group) return;
    // A node view's element is placed in the document right after it is made.
    group = groupFor(element.isConnected ? scrollRootOf(element) : null, kind);
    group.watches.set(element, watch);
    group.observer.observe(element);
  };
  if (element.isConnected) start();
  else queueMicrotask(start);
  return () => {
    stopped = true;
    if (!group || group.watches.get(element) !== watch) return;
    group.watches.delete(element);
    group.observer.unobserve(element);
  };
}

/** How long scrolling must have stopped before heavy drawing starts. */
export const SCROLL_REST_MS = 150;

let lastScroll = -Infinity;
let restTimer: ReturnType<typeof setTimeout> | null = null;
const resting = new Set<() => void>();

function runDue(): void {
  const due = [...resting];
  resting.clear();
  for (const run of due) run();
}

function runWhenRested(): void {
  restTimer = null;
  const wait = lastScroll + SCROLL_REST_MS - performance.now();
  if (wait > 0) {
    restTimer = setTimeout(runWhenRested, wait);
    return;
  }
  // A page too busy to draw frames in time looks rested between two of them:
  // it is rested only once two more frames have passed without a scroll. A
  // page that draws no frames (hidden) cannot be scrolling.
  const seen = lastScroll;
  let settled = false;
  const settle = (rested: boolean) => {
    if (settled) return;
    settled = true;
    clearTimeout(hidden);
    restTimer = null;
    if (rested && lastScroll === seen) runDue();
    else restTimer = setTimeout(runWhenRested, 0);
  };
  const hidden = setTimeout(() => settle(document.visibilityState === 'hidden'), 1000);
  restTimer = hidden;
  requestAnimationFrame(() => requestAnimationFrame(() => settle(true)));
}

let listening = false;

/**
 * Runs `run` once no scroll container has scrolled for a moment (at once
 * when none is scrolling), so that drawing a diagram never stalls a scroll;
 * answers the function that cancels it.
 */
export function whenScrollRests(run: () => void): () => void {
  if (typeof document === 'undefined') {
    run();
    return () => undefined;
  }
  if (!listening) {
    listening = true;
    // Scroll events do not bubble: the capture phase hears every container's.
    document.addEventListener(
      'scroll',
      () => {
        lastScroll = performance.now();
      },
      { capture: true, passive: true },
    );
  }
  resting.add(run);
  restTimer ??= setTimeout(runWhenRested, 0);
  return () => {
    resting.delete(run);
  };
}
