// The notes tree's model: building, sorting, filtering, rows, moves and names.
export * from './types';
export { buildTree, isHiddenDotPath, memoizeLast } from './build';
export type { BuildOptions, TreeSource } from './build';
export * from './sort';
export * from './filter';
export * from './rows';
export * from './moves';
export * from './names';
export * from './pinned';
