// The height of the Pinned section's scrolling area and how the pinned views
// and the pinned tree share it.

export const PINNED_VIEWPORT = {
  sidebar: { fraction: 0.35, max: 320 },
  popover: { fraction: 0.5, max: 420 },
} as const;

/** The Pinned area's height for the window's height: a fraction of it, up to a maximum. */
export function pinnedViewportHeight(
  windowHeight: number,
  form: keyof typeof PINNED_VIEWPORT = 'sidebar',
): number {
  const { fraction, max } = PINNED_VIEWPORT[form];
  return Math.min(max, Math.round(Math.max(0, windowHeight) * fraction));
}

/**
 * The views' share and the tree's share of the area: beside pinned folders or
 * notes the views take at most half, and the tree never less than one row.
 */
export function pinnedSplit(
  viewport: number,
  rowHeight: number,
  views: number,
  hasTree: boolean,
): { views: number; tree: number } {
  const wanted = views * rowHeight;
  if (!hasTree) return { views: Math.min(wanted, viewport), tree: 0 };
  const viewsHeight = Math.min(wanted, viewport / 2);
  return { views: viewsHeight, tree: Math.max(rowHeight, viewport - viewsHeight) };
}
