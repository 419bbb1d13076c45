export {
  defaultGraphSettings,
  graph,
  graphSaved,
  resetGraphSettings,
  updateGraphDisplay,
  updateGraphFilters,
  updateGraphForces,
  updateGraphVisibleTypes,
} from './model/graphSlice';
export type { GraphSettings, GraphState } from './model/graphSlice';
