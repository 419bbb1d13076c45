// The zoom of a diagram shown full screen.

export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.25;
/** The window's border left free around a fitted diagram, on each axis. */
export const FIT_MARGIN_PX = 64;

const clamp = (zoom: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));

/** One step in (`direction` 1) or out (-1), onto the step grid and within the limits. */
export function stepZoom(zoom: number, direction: 1 | -1): number {
  const steps = zoom / ZOOM_STEP;
  // A zoom between two steps goes to the next step in the asked direction.
  const next = direction > 0 ? Math.floor(steps + 1e-9) + 1 : Math.ceil(steps - 1e-9) - 1;
  return clamp(next * ZOOM_STEP);
}

/** The scale that fits a diagram into the window less the margin, never enlarging it. */
export function fitScale(
  diagram: { width: number; height: number },
  window: { width: number; height: number },
): number {
  if (diagram.width <= 0 || diagram.height <= 0) return 1;
  const width = Math.max(1, window.width - FIT_MARGIN_PX);
  const height = Math.max(1, window.height - FIT_MARGIN_PX);
  return Math.min(1, width / diagram.width, height / diagram.height);
}
