// Node views draw their full form only near the visible area: each kind has
// its own distance above and below the viewport.
export const NEAR_VIEWPORT_PX = { link: 600, media: 1000, mermaid: 1500, codeBlock: 1200 } as const;

export type NearViewportKind = keyof typeof NEAR_VIEWPORT_PX;

/**
 * Calls `onChange` with whether `element` is within the kind's distance of
 * the viewport (at once where there is no IntersectionObserver); answers the
 * function that stops watching.
 */
export function watchNearViewport(
  element: Element,
  kind: NearViewportKind,
  onChange: (near: boolean) => void,
): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    onChange(true);
    return () => undefined;
  }
  const margin = `${NEAR_VIEWPORT_PX[kind]}px 0px`;
  const observer = new IntersectionObserver(
    (entries) => {
      const entry = entries[entries.length - 1];
      if (entry) onChange(entry.isIntersecting);
    },
    { rootMargin: margin },
  );
  observer.observe(element);
  return () => observer.disconnect();
}
