// Which daily or weekly note a `daily` link's date names.
import { addWeeks, format, isValid, parseISO, startOfDay } from 'date-fns';

import {
  DAY_FORMAT,
  dailyNoteId,
  findDate,
  inNamedRange,
  weekName,
  weekOf,
  weekStart,
  weeklyNoteId,
} from '@/lib/dates';
import type { WeekStart } from '@/lib/dates';

export const INVALID_DATE_TEXT = 'Invalid date';

export interface DailyTarget {
  kind: 'date' | 'week';
  /** The note id, with `.md`. */
  id: string;
  /** "2026-03-09", or the weekly note's name ("2026-W5"). */
  label: string;
}

/** How many weeks from now a relative week phrase names, or null. */
function weekOffset(text: string): number | null {
  if (/^(this|current)\s*week$/.test(text)) return 0;
  if (/^(last|previous)\s*week$/.test(text)) return -1;
  if (/^next\s*week$/.test(text)) return 1;
  const ago = /^(\d+)\s*weeks?\s*ago$/.exec(text);
  if (ago) return -Number(ago[1]);
  const ahead = /^in\s*(\d+)\s*weeks?$/.exec(text);
  if (ahead) return Number(ahead[1]);
  return null;
}

function weekTarget(year: number, week: number): DailyTarget {
  // The calendar's own name, so a link and the calendar share one weekly note.
  return { kind: 'week', id: weeklyNoteId({ year, week }), label: weekName({ year, week }) };
}

/** The note a date value names, relative to `now`; throws "Invalid date" for anything else. */
export function dailyTarget(value: string, now: Date, weekStartsOn: WeekStart): DailyTarget {
  const text = value.trim().toLowerCase();
  const numbered = /^(\d{4})-w(\d{1,2})$/.exec(text);
  if (numbered) {
    const year = Number(numbered[1]);
    const week = Number(numbered[2]);
    if (weekStart(year, week, weekStartsOn)) return weekTarget(year, week);
  }
  const offset = weekOffset(text);
  if (offset !== null) {
    const moved = addWeeks(startOfDay(now), offset);
    if (inNamedRange(moved)) {
      const { year, week } = weekOf(moved, weekStartsOn);
      return weekTarget(year, week);
    }
  }
  let day = findDate(value, now);
  if (!day) {
    const iso = parseISO(value.trim());
    day = isValid(iso) && inNamedRange(iso) ? startOfDay(iso) : null;
  }
  if (!day) throw new Error(INVALID_DATE_TEXT);
  return { kind: 'date', id: dailyNoteId(day), label: format(day, DAY_FORMAT) };
}
