// The "Go to Date" entries of the command palette, as data.
import { addDays, format, nextMonday, startOfDay } from 'date-fns';

import { formatDay } from './display';
import { findDate } from './naturalDate';
import { parseWeek } from './weekParser';
import { dailyNoteId, inNamedRange, weeklyNoteId } from './weeks';
import type { WeekStart } from './weeks';

export interface GoToDateEntry {
  kind: 'daily' | 'weekly';
  /** The note to open. */
  noteId: string;
  title: string;
  subtitle?: string;
  /** The day, or the week's first day. */
  date: Date;
}

export interface GoToDateSettings {
  weekStartsOn: WeekStart;
  dateFormat?: unknown;
}

function dayEntry(title: string, date: Date, settings: GoToDateSettings): GoToDateEntry {
  return {
    kind: 'daily',
    noteId: dailyNoteId(date),
    title,
    subtitle: formatDay(date, settings.dateFormat),
    date,
  };
}

function weekEntry(
  input: string,
  today: Date,
  settings: GoToDateSettings,
  title?: string,
): GoToDateEntry | null {
  const week = parseWeek(input, today, settings.weekStartsOn);
  if (!week) return null;
  return {
    kind: 'weekly',
    noteId: weeklyNoteId(week),
    title: title ?? `Week ${week.week}, ${week.year}`,
    subtitle: `Week starting ${format(week.start, 'MMM d, yyyy')}`,
    date: week.start,
  };
}

export function goToDateEntries(
  input: string,
  now: Date,
  settings: GoToDateSettings,
): GoToDateEntry[] {
  const today = startOfDay(now);
  if (!inNamedRange(today)) return [];
  if (input.trim() === '') {
    const thisWeek = weekEntry('this week', today, settings, 'This Week');
    return [
      dayEntry('Today', today, settings),
      dayEntry('Yesterday', addDays(today, -1), settings),
      dayEntry('Next Monday', nextMonday(today), settings),
      ...(thisWeek ? [thisWeek] : []),
    ];
  }
  const entries: GoToDateEntry[] = [];
  const week = weekEntry(input, today, settings);
  if (week) entries.push(week);
  const day = findDate(input, today);
  if (day) entries.push(dayEntry(formatDay(day, settings.dateFormat), day, settings));
  return entries;
}
