// Days and weeks: note names, displays, the week parser and date ranges.
export * from './weeks';
export * from './display';
export * from './weekParser';
export * from './presets';
export * from './isoWeek';
export * from './naturalDate';
export * from './goToDate';
export * from './navigation';
export { useToday } from './useToday';
