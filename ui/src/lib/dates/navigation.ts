// The previous/next controls of daily and weekly notes.
import { addDays, addWeeks } from 'date-fns';

import { weekDisplay } from './display';
import {
  dailyNoteId,
  dayOfDailyId,
  inNamedRange,
  weekOf,
  weekOfWeeklyId,
  weeklyNoteId,
} from './weeks';
import type { WeekStart } from './weeks';

export interface NoteNeighbours {
  previous: string | null;
  next: string | null;
}

const dayId = (date: Date) => (inNamedRange(date) ? dailyNoteId(date) : null);

/** The notes of the day before and after the daily note `id`, or null for another note. */
export function dailyNeighbours(id: string): NoteNeighbours | null {
  const day = dayOfDailyId(id);
  if (!day) return null;
  return { previous: dayId(addDays(day, -1)), next: dayId(addDays(day, 1)) };
}

export interface WeeklyHeader extends NoteNeighbours {
  /** "Week 11 (Mar 9 - Mar 15)". */
  label: string;
}

/** The weekly note `id`'s label and its neighbours, or null for another note. */
export function weeklyNeighbours(
  id: string,
  weekStartsOn: WeekStart,
  today: Date,
): WeeklyHeader | null {
  const week = weekOfWeeklyId(id, weekStartsOn);
  if (!week) return null;
  const around = (step: number) => {
    const start = addWeeks(week.start, step);
    return inNamedRange(start) ? weeklyNoteId(weekOf(start, weekStartsOn)) : null;
  };
  return { label: weekDisplay(week, today), previous: around(-1), next: around(1) };
}
