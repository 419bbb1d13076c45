import { describe, expect, it } from 'vitest';

import { pinnedSplit, pinnedViewportHeight } from './pinned';

describe('the Pinned area', () => {
  it.each([
    { height: 0, form: 'sidebar', px: 0 },
    { height: 600, form: 'sidebar', px: 210 },
    { height: 801, form: 'sidebar', px: 280 },
    { height: 913, form: 'sidebar', px: 320 },
    { height: 914, form: 'sidebar', px: 320 },
    { height: 2000, form: 'sidebar', px: 320 },
    { height: 701, form: 'popover', px: 351 },
    { height: 1000, form: 'popover', px: 420 },
  ] as const)('is $px px in a $height px window ($form)', ({ height, form, px }) => {
    expect(pinnedViewportHeight(height, form)).toBe(px);
  });

  it.each([
    { views: 2, hasTree: true, split: { views: 60, tree: 260 } },
    { views: 20, hasTree: true, split: { views: 160, tree: 160 } },
    { views: 0, hasTree: true, split: { views: 0, tree: 320 } },
    { views: 20, hasTree: false, split: { views: 320, tree: 0 } },
  ])('shares 320 px between $views views and the tree ($hasTree)', ({ views, hasTree, split }) => {
    expect(pinnedSplit(320, 30, views, hasTree)).toEqual(split);
  });

  it('leaves the tree one row however small the area', () => {
    expect(pinnedSplit(40, 30, 5, true)).toEqual({ views: 20, tree: 30 });
  });
});
