// How days and weeks read on screen.
import { addDays, differenceInCalendarDays, format, formatDistance, startOfDay } from 'date-fns';

import type { WeekName } from './weeks';

export const DEFAULT_DATE_FORMAT = 'EEEE, MMMM d';
/** The note header's pattern when the workspace has none. */
export const HEADER_DATE_FORMAT = 'MMMM d, yyyy';

/** "Week 11 (Mar 9 - Mar 15)", the years written where they are not this year's. */
export function weekDisplay(week: Pick<WeekName, 'week' | 'start'>, today: Date): string {
  const last = addDays(week.start, 6);
  const firstYear = week.start.getFullYear();
  const lastYear = last.getFullYear();
  let range: string;
  if (firstYear !== lastYear)
    range = `${format(week.start, 'MMM d, yyyy')} - ${format(last, 'MMM d, yyyy')}`;
  else if (firstYear !== today.getFullYear())
    range = `${format(week.start, 'MMM d')} - ${format(last, 'MMM d, yyyy')}`;
  else range = `${format(week.start, 'MMM d')} - ${format(last, 'MMM d')}`;
  return `Week ${week.week} (${range})`;
}

/** `date` in the workspace's pattern; a pattern date-fns cannot use gives the fallback. */
export function formatDay(date: Date, pattern: unknown, fallback = DEFAULT_DATE_FORMAT): string {
  if (typeof pattern === 'string' && pattern.trim() !== '') {
    try {
      return format(date, pattern);
    } catch {
      // An unusable pattern reads as none.
    }
  }
  return format(date, fallback);
}

/** "Today", "Yesterday", "Tomorrow", else the distance: "in 3 days", "2 months ago". */
export function relativeDay(date: Date, today: Date): string {
  const days = differenceInCalendarDays(date, today);
  if (days === 0) return 'Today';
  if (days === -1) return 'Yesterday';
  if (days === 1) return 'Tomorrow';
  return formatDistance(startOfDay(date), startOfDay(today), { addSuffix: true });
}

export interface DailyDisplay {
  label: string;
  relative: string;
}

export const dailyDisplay = (
  date: Date,
  today: Date,
  pattern?: unknown,
  fallback = DEFAULT_DATE_FORMAT,
): DailyDisplay => ({
  label: formatDay(date, pattern, fallback),
  relative: relativeDay(date, today),
});
