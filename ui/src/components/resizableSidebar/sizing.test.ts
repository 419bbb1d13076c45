import { describe, expect, it } from 'vitest';

import { GLOBAL_SIDEBAR, draggedWidth, storedWidth } from './sizing';

describe('a dragged sidebar', () => {
  it.each([
    { raw: 600, zoom: 1, shown: { open: true, width: 500 }, stored: { isOpen: true, width: 500 } },
    { raw: 200, zoom: 1, shown: { open: true, width: 285 }, stored: { isOpen: true, width: 285 } },
    { raw: 180, zoom: 1, shown: { open: false, width: 0 }, stored: { isOpen: false } },
    { raw: -40, zoom: 1, shown: { open: false, width: 0 }, stored: { isOpen: false } },
    {
      raw: 400,
      zoom: 1.25,
      shown: { open: true, width: 400 },
      stored: { isOpen: true, width: 320 },
    },
    { raw: 220, zoom: 1.25, shown: { open: false, width: 0 }, stored: { isOpen: false } },
    {
      raw: 700,
      zoom: 1.25,
      shown: { open: true, width: 625 },
      stored: { isOpen: true, width: 500 },
    },
  ])('at $raw px and zoom $zoom', ({ raw, zoom, shown, stored }) => {
    const dragged = draggedWidth(raw, GLOBAL_SIDEBAR, zoom);
    expect(dragged).toEqual(shown);
    expect(storedWidth(dragged, zoom)).toEqual(stored);
  });
});
