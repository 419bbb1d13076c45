import { combineSlices } from '@reduxjs/toolkit';

import { configReducer } from './configSlice';
import { askVellaris, editor, splitPane, views } from './smallSlices';
import { workspaceReducer } from './workspaceSlice';

/**
 * The slices every part of the interface shares. A feature keeps its own
 * slice in its `model/` folder, injects it into this reducer and names it in
 * `LazyLoadedSlices` (module augmentation), so it appears in `RootState` as
 * an optional key until it is injected; a saved slice is also one entry of
 * the saved-slice list (app/store/savedSlices.ts).
 */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
export interface LazyLoadedSlices {}

export const rootReducer = combineSlices(
  { config: configReducer, workspace: workspaceReducer },
  editor,
  askVellaris,
  splitPane,
  views,
).withLazyLoadedSlices<LazyLoadedSlices>();

export type RootState = ReturnType<typeof rootReducer>;
