import { describe, expect, it } from 'vitest';

import { dropZoneOf, previewRectOf, stripIndexOf } from './dropZones';
import type { DragSource } from './dropZones';

const big = { left: 100, top: 50, width: 600, height: 450 };
const narrow = { left: 0, top: 0, width: 359, height: 279 };
const sidebar: DragSource = { type: 'sidebar' };
const fromOther: DragSource = { type: 'tab', paneId: 'other' };
const fromOwn: DragSource = { type: 'tab', paneId: 'p' };

describe('drop zones', () => {
  it.each([
    { what: 'outside the pane', rect: big, x: 90, y: 100, source: sidebar, tabs: 2, zone: null },
    { what: 'the left edge', rect: big, x: 110, y: 275, source: sidebar, tabs: 2, zone: 'left' },
    {
      what: 'the right third',
      rect: big,
      x: 650,
      y: 275,
      source: fromOther,
      tabs: 2,
      zone: 'right',
    },
    { what: 'the top edge', rect: big, x: 400, y: 60, source: sidebar, tabs: 2, zone: 'top' },
    {
      what: 'the bottom edge',
      rect: big,
      x: 400,
      y: 490,
      source: sidebar,
      tabs: 2,
      zone: 'bottom',
    },
    { what: 'the middle', rect: big, x: 400, y: 275, source: sidebar, tabs: 2, zone: 'center' },
    // Just inside a third of the width from the left edge: distance 1 still counts.
    {
      what: 'a third from the left',
      rect: big,
      x: 300,
      y: 275,
      source: sidebar,
      tabs: 2,
      zone: 'left',
    },
    {
      what: 'past a third from every edge',
      rect: big,
      x: 301,
      y: 276,
      source: sidebar,
      tabs: 2,
      zone: 'center',
    },
    {
      what: 'the edge of a small pane',
      rect: narrow,
      x: 2,
      y: 2,
      source: sidebar,
      tabs: 2,
      zone: 'center',
    },
    {
      what: 'the edge of an empty pane',
      rect: big,
      x: 110,
      y: 275,
      source: sidebar,
      tabs: 0,
      zone: 'center',
    },
    {
      what: 'its own pane centre',
      rect: big,
      x: 400,
      y: 275,
      source: fromOwn,
      tabs: 2,
      zone: null,
    },
    {
      what: 'its own pane side',
      rect: big,
      x: 110,
      y: 275,
      source: fromOwn,
      tabs: 2,
      zone: 'left',
    },
    {
      what: 'the side of a pane it is the only tab of',
      rect: big,
      x: 110,
      y: 275,
      source: fromOwn,
      tabs: 1,
      zone: null,
    },
  ])('gives $zone over $what', ({ rect, x, y, source, tabs, zone }) => {
    expect(dropZoneOf({ rect, pointer: { x, y }, paneId: 'p', tabCount: tabs, source })).toBe(zone);
  });

  it.each([
    { x: 5, dragged: null, index: 0 },
    { x: 60, dragged: null, index: 1 },
    { x: 500, dragged: null, index: 3 },
    { x: 260, dragged: 0, index: 2 },
    { x: 60, dragged: 2, index: 1 },
  ])(
    'puts a drop at x $x on the strip (dragging $dragged) at index $index',
    ({ x, dragged, index }) => {
      expect(stripIndexOf([50, 150, 250], x, dragged)).toBe(index);
    },
  );

  it('previews a side as half the pane', () => {
    expect(previewRectOf('right', big)).toEqual({ left: 400, top: 50, width: 300, height: 450 });
    expect(previewRectOf('center', big)).toEqual(big);
  });
});
