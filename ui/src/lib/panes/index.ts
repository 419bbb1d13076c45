export * from './types';
export * from './layoutService';
export * from './dropZones';
export * from './history';
export * from './openTab';
export * from './context';
export * from './dragState';
export * from './focusedTab';
