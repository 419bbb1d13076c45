// Reads a week from what the user types ("next week", "w3 of 2027", "2nd week of march").
import { addDays, addWeeks, startOfDay, startOfWeek } from 'date-fns';

import { inNamedRange, weekOf, weekStart } from './weeks';
import type { WeekName, WeekStart } from './weeks';

const MONTHS = [
  'january',
  'february',
  'march',
  'april',
  'may',
  'june',
  'july',
  'august',
  'september',
  'october',
  'november',
  'december',
];

function monthIndex(word: string): number {
  return MONTHS.findIndex((name) => name === word || name.slice(0, 3) === word);
}

function namedWeek(date: Date, weekStartsOn: WeekStart): WeekName | null {
  return inNamedRange(date) ? weekOf(date, weekStartsOn) : null;
}

/** The week the input names, counted from `today`, or null when it names none. */
export function parseWeek(input: string, today: Date, weekStartsOn: WeekStart): WeekName | null {
  const text = input.trim().toLowerCase();
  const day = startOfDay(today);

  const relative = /^(this|last|next) week$/.exec(text);
  if (relative) {
    const step = relative[1] === 'last' ? -1 : relative[1] === 'next' ? 1 : 0;
    return namedWeek(addWeeks(day, step), weekStartsOn);
  }

  const ago = /^(\d+)\s*weeks?\s+ago$/.exec(text);
  if (ago) return namedWeek(addWeeks(day, -Number(ago[1])), weekStartsOn);

  const ahead = /^(\d+)\s*weeks?\s+from\s+now$/.exec(text) ?? /^in\s+(\d+)\s*weeks?$/.exec(text);
  if (ahead) return namedWeek(addWeeks(day, Number(ahead[1])), weekStartsOn);

  const numbered = /^(?:week\s?|w)(\d{1,2})(?:\s+(?:of\s+)?(\d{4}))?$/.exec(text);
  if (numbered) {
    const week = Number(numbered[1]);
    if (week < 1 || week > 53) return null;
    const current = weekOf(day, weekStartsOn);
    const year = numbered[2]
      ? Number(numbered[2])
      : week < current.week
        ? current.year + 1
        : current.year;
    const start = weekStart(year, week, weekStartsOn);
    return start ? { year, week, start } : null;
  }

  const ofMonth = /^([1-5])(?:st|nd|rd|th)?\s+week\s+of\s+([a-z]+)$/.exec(text);
  if (ofMonth) {
    const month = monthIndex(ofMonth[2] ?? '');
    if (month < 0) return null;
    const year = month < day.getMonth() ? day.getFullYear() + 1 : day.getFullYear();
    const firstOfMonth = new Date(year, month, 1);
    let first = startOfWeek(firstOfMonth, { weekStartsOn });
    if (first.getMonth() !== month) first = addDays(first, 7);
    return namedWeek(addWeeks(first, Number(ofMonth[1]) - 1), weekStartsOn);
  }

  return null;
}
