// The zoom steps: 50 to 150 percent in steps of 5.

export const ZOOM_STEPS: readonly number[] = Array.from({ length: 21 }, (_, i) => 50 + i * 5);

/** One step up or down from the step nearest `level`; the ends stay where they are. */
export function zoomStep(level: number, direction: 1 | -1): number {
  let nearest = 0;
  for (let i = 1; i < ZOOM_STEPS.length; i++) {
    if (Math.abs(ZOOM_STEPS[i]! - level) < Math.abs(ZOOM_STEPS[nearest]! - level)) nearest = i;
  }
  const next = Math.min(ZOOM_STEPS.length - 1, Math.max(0, nearest + direction));
  return ZOOM_STEPS[next]!;
}
