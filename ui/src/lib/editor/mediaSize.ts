// How far an image or video may be resized by dragging its right edge.

export const MIN_MEDIA_WIDTH = 200;
export const MIN_CELL_MEDIA_WIDTH = 80;
/** The room kept beside media in the editor's column. */
export const CONTAINER_GUTTER = 40;
/** The widest an image may be made when its surroundings cannot be measured. */
export const FALLBACK_MAX_WIDTH = 800;
export const DEFAULT_START_WIDTH = 400;

/** The media stack's heights in pixels, by size. */
export const STACK_HEIGHTS = { long: 320, medium: 200, small: 128 } as const;
export type StackSize = keyof typeof STACK_HEIGHTS;

export interface ResizeBounds {
  min: number;
  max: number;
}

/**
 * The bounds of a resize: inside a table cell the cell's width is the most,
 * elsewhere the editor's width less its gutter. An unmeasured width (0 or
 * absent) gives the fallback.
 */
export function resizeBounds(
  inCell: boolean,
  measuredWidth: number | null | undefined,
): ResizeBounds {
  const min = inCell ? MIN_CELL_MEDIA_WIDTH : MIN_MEDIA_WIDTH;
  const width = measuredWidth && measuredWidth > 0 ? measuredWidth : 0;
  const room = width ? (inCell ? width : width - CONTAINER_GUTTER) : FALLBACK_MAX_WIDTH;
  return { min, max: Math.max(min, Math.round(room)) };
}

/** Where a resize starts: the width shown, else the stored width, else 400. */
export function resizeStart(
  shown: number | null | undefined,
  stored: number | null | undefined,
): number {
  if (shown && shown > 0) return shown;
  if (stored && stored > 0) return stored;
  return DEFAULT_START_WIDTH;
}

/** The width a drag of `delta` pixels from `start` asks for, kept within `bounds`. */
export function resizedWidth(start: number, delta: number, bounds: ResizeBounds): number {
  return Math.round(Math.min(bounds.max, Math.max(bounds.min, start + delta)));
}
