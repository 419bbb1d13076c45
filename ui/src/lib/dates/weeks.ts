// Names of daily and weekly notes. One week rule everywhere: week 1 is the week
// holding 4 January, the year is that week's week-year (ISO 8601 when weeks
// start on Monday), so that every week has exactly one name and every name
// leads back to its week.
import {
  addDays,
  format,
  getWeek,
  getWeekYear,
  isValid,
  parse,
  setWeek,
  startOfDay,
  startOfWeek,
  startOfWeekYear,
} from 'date-fns';

export type WeekStart = 0 | 1 | 2 | 3 | 4 | 5 | 6;

export const DAILY_FOLDER = 'Daily';
export const WEEKLY_FOLDER = 'Daily/Weekly';
export const DAY_FORMAT = 'yyyy-MM-dd';

/** The first and last years a note may be named after. */
export const MIN_YEAR = 1970;
export const MAX_YEAR = 9999;

/** A stored `weekStartsOn`; anything but a whole number from 0 to 6 reads as Monday. */
export function weekStartOf(value: unknown): WeekStart {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 6
    ? (value as WeekStart)
    : 1;
}

const rule = (weekStartsOn: WeekStart) => ({ weekStartsOn, firstWeekContainsDate: 4 as const });

export interface WeekName {
  year: number;
  week: number;
  /** The week's first day, at the start of the day. */
  start: Date;
}

export const inNamedRange = (date: Date): boolean =>
  isValid(date) && date.getFullYear() >= MIN_YEAR && date.getFullYear() <= MAX_YEAR;

/** The week holding `date`. */
export function weekOf(date: Date, weekStartsOn: WeekStart): WeekName {
  return {
    year: getWeekYear(date, rule(weekStartsOn)),
    week: getWeek(date, rule(weekStartsOn)),
    start: startOfWeek(startOfDay(date), { weekStartsOn }),
  };
}

/** The first day of week `week` of `year`, or null when that year has no such week. */
export function weekStart(year: number, week: number, weekStartsOn: WeekStart): Date | null {
  if (!Number.isInteger(year) || !Number.isInteger(week) || week < 1 || week > 53) return null;
  if (year < MIN_YEAR || year > MAX_YEAR) return null;
  const first = startOfWeekYear(new Date(year, 6, 1), rule(weekStartsOn));
  const start = startOfWeek(setWeek(first, week, rule(weekStartsOn)), { weekStartsOn });
  const back = weekOf(start, weekStartsOn);
  return back.year === year && back.week === week ? start : null;
}

/** The seven days of the week from its first day. */
export const daysOfWeek = (start: Date): Date[] =>
  Array.from({ length: 7 }, (_, index) => addDays(start, index));

/** "2026-W7": the week number without leading zeros. */
export const weekName = ({ year, week }: Pick<WeekName, 'year' | 'week'>): string =>
  `${year}-W${week}`;

export const dailyNoteId = (date: Date): string => `${DAILY_FOLDER}/${format(date, DAY_FORMAT)}.md`;

export const weeklyNoteId = (week: Pick<WeekName, 'year' | 'week'>): string =>
  `${WEEKLY_FOLDER}/${weekName(week)}.md`;

/** The weekly note id of the week holding `date`. */
export const weeklyNoteIdOf = (date: Date, weekStartsOn: WeekStart): string =>
  weeklyNoteId(weekOf(date, weekStartsOn));

/** A "yyyy-MM-dd" day that exists, in the named years. */
export function parseDay(text: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  const date = parse(text, DAY_FORMAT, new Date(2000, 0, 1));
  return inNamedRange(date) ? date : null;
}

/** The day a daily note id names, or null for any other id. */
export function dayOfDailyId(id: string): Date | null {
  const match = /^Daily[/\\](\d{4}-\d{2}-\d{2})\.md$/.exec(id);
  return match?.[1] ? parseDay(match[1]) : null;
}

/** The week a weekly note id names (by this rule), or null. */
export function weekOfWeeklyId(id: string, weekStartsOn: WeekStart): WeekName | null {
  const match = /^Daily[/\\]Weekly[/\\](\d{4})-W([1-9]\d?)\.md$/.exec(id);
  if (!match) return null;
  const year = Number(match[1]);
  const week = Number(match[2]);
  const start = weekStart(year, week, weekStartsOn);
  return start ? { year, week, start } : null;
}
