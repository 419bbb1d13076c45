// The widths of the resizable sidebars, in unzoomed pixels.

export interface SidebarLimits {
  side: 'left' | 'right';
  min: number;
  max: number;
  /** A drag to this width or less closes the sidebar. */
  closeAt: number;
}

export const GLOBAL_SIDEBAR: SidebarLimits = { side: 'left', min: 285, max: 500, closeAt: 180 };
export const TAGS_SIDEBAR: SidebarLimits = { side: 'right', min: 260, max: 500, closeAt: 180 };
export const ASSISTANT_SIDEBAR: SidebarLimits = { side: 'right', min: 440, max: 680, closeAt: 260 };

/** Windows narrower than this show the sidebar over the content. */
export const OVERLAY_BELOW = 768;

/** The shown state for a dragged width (zoomed pixels): closed at the threshold, else clamped. */
export function draggedWidth(
  raw: number,
  limits: SidebarLimits,
  zoom: number,
): { open: boolean; width: number } {
  const width = Math.max(0, raw);
  if (width <= limits.closeAt * zoom) return { open: false, width: 0 };
  return { open: true, width: Math.min(limits.max * zoom, Math.max(limits.min * zoom, width)) };
}

/** What a drag's end stores: the unzoomed width, or closed. */
export function storedWidth(
  shown: { open: boolean; width: number },
  zoom: number,
): { isOpen: true; width: number } | { isOpen: false } {
  return shown.open && shown.width > 0
    ? { isOpen: true, width: Math.round(shown.width / zoom) }
    : { isOpen: false };
}

/** The width an open sidebar shows for a stored width (zoomed pixels). */
export const shownWidth = (stored: number, limits: SidebarLimits, zoom: number): number =>
  Math.min(limits.max, Math.max(limits.min, stored)) * zoom;
