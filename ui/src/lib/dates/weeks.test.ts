import { addDays, addWeeks, format } from 'date-fns';
import { describe, expect, it } from 'vitest';

import {
  dailyNoteId,
  dayOfDailyId,
  weekOf,
  weekOfWeeklyId,
  weekStart,
  weekStartOf,
  weeklyNoteId,
  weeklyNoteIdOf,
} from './weeks';
import type { WeekStart } from './weeks';

const day = (text: string) => new Date(`${text}T12:00:00`);
const ymd = (date: Date | null | undefined) => (date ? format(date, 'yyyy-MM-dd') : null);
const WEEK_STARTS: WeekStart[] = [0, 1, 2, 3, 4, 5, 6];

describe('note ids', () => {
  it('names the day and the week of 9 March 2026', () => {
    expect(dailyNoteId(day('2026-03-09'))).toBe('Daily/2026-03-09.md');
    expect(weeklyNoteIdOf(day('2026-03-09'), 1)).toBe('Daily/Weekly/2026-W11.md');
    expect(weeklyNoteId({ year: 2026, week: 7 })).toBe('Daily/Weekly/2026-W7.md');
  });

  it.each([
    // Weeks from Monday are ISO weeks.
    { date: '2025-12-29', start: 1, name: '2026-W1', first: '2025-12-29' },
    { date: '2026-01-01', start: 1, name: '2026-W1', first: '2025-12-29' },
    { date: '2027-01-01', start: 1, name: '2026-W53', first: '2026-12-28' },
    { date: '2027-01-03', start: 1, name: '2026-W53', first: '2026-12-28' },
    { date: '2027-01-04', start: 1, name: '2027-W1', first: '2027-01-04' },
    { date: '2021-01-03', start: 1, name: '2020-W53', first: '2020-12-28' },
    { date: '2024-12-30', start: 1, name: '2025-W1', first: '2024-12-30' },
    // From Sunday: 4 January 2026 is a Sunday, so week 1 begins on it.
    { date: '2026-01-03', start: 0, name: '2025-W53', first: '2025-12-28' },
    { date: '2026-01-04', start: 0, name: '2026-W1', first: '2026-01-04' },
    { date: '2024-12-31', start: 0, name: '2025-W1', first: '2024-12-29' },
    // From Saturday: the week holding Sunday 4 January 2026 begins on the 3rd.
    { date: '2026-01-02', start: 6, name: '2025-W52', first: '2025-12-27' },
    { date: '2026-01-03', start: 6, name: '2026-W1', first: '2026-01-03' },
    // Tuesday, Wednesday, Thursday, Friday.
    { date: '2026-01-01', start: 2, name: '2026-W1', first: '2025-12-30' },
    { date: '2026-01-01', start: 3, name: '2026-W1', first: '2025-12-31' },
    { date: '2026-01-01', start: 4, name: '2026-W1', first: '2026-01-01' },
    { date: '2026-01-01', start: 5, name: '2025-W52', first: '2025-12-26' },
    { date: '2026-01-02', start: 5, name: '2026-W1', first: '2026-01-02' },
  ])('$date with weeks from day $start is $name', ({ date, start, name, first }) => {
    const week = weekOf(day(date), start as WeekStart);
    expect(`${week.year}-W${week.week}`).toBe(name);
    expect(ymd(week.start)).toBe(first);
    expect(ymd(weekStart(week.year, week.week, start as WeekStart))).toBe(first);
    expect(weekOfWeeklyId(weeklyNoteId(week), start as WeekStart)?.start).toEqual(week.start);
  });

  // Many thousand weeks: problems are gathered and checked once, with room for a busy machine.
  it(
    'gives every week of 2000-2040 one name that leads back to it, for every week start',
    {
      timeout: 60_000,
    },
    () => {
      const problems: string[] = [];
      for (const start of WEEK_STARTS) {
        const seen = new Set<string>();
        let previous: { year: number; week: number } | null = null;
        for (
          let first = weekOf(new Date(2000, 0, 1), start).start;
          first.getFullYear() <= 2040;
          first = addWeeks(first, 1)
        ) {
          const week = weekOf(first, start);
          const name = weeklyNoteId(week);
          if (seen.has(name)) problems.push(`${name} named twice (weeks from ${start})`);
          seen.add(name);
          if (weekStart(week.year, week.week, start)?.getTime() !== first.getTime())
            problems.push(`${name} does not lead back to ${ymd(first)}`);
          if (weeklyNoteIdOf(addDays(first, 6), start) !== name)
            problems.push(`the last day of ${name} has another name`);
          const follows =
            !previous ||
            week.week === previous.week + 1 ||
            (week.week === 1 && week.year === previous.year + 1);
          if (!follows) problems.push(`${name} does not follow the week before`);
          previous = week;
        }
      }
      expect(problems).toEqual([]);
    },
  );

  it.each([
    { year: 2026, week: 0 },
    { year: 2026, week: 54 },
    { year: 2025, week: 53 }, // 2025 has 52 ISO weeks
    { year: 1969, week: 10 },
    { year: 10000, week: 10 },
    { year: 2026, week: 1.5 },
  ])('has no week $week of $year', ({ year, week }) => {
    expect(weekStart(year, week, 1)).toBeNull();
  });

  it.each([
    { id: 'Daily/2026-03-09.md', day: '2026-03-09' },
    { id: 'Daily\\2026-03-09.md', day: '2026-03-09' },
    { id: 'Daily/2026-02-30.md', day: null },
    { id: 'Daily/1969-12-31.md', day: null },
    { id: 'Daily/2026-3-9.md', day: null },
    { id: 'Daily/Weekly/2026-W11.md', day: null },
    { id: 'Notes/2026-03-09.md', day: null },
  ])('reads the day of $id', ({ id, day: expected }) => {
    expect(ymd(dayOfDailyId(id))).toBe(expected);
  });

  it.each([
    { id: 'Daily/Weekly/2026-W11.md', first: '2026-03-09' },
    { id: 'Daily/Weekly/2026-W05.md', first: null },
    { id: 'Daily/Weekly/2026-W0.md', first: null },
    { id: 'Daily/Weekly/2026-W54.md', first: null },
    { id: 'Daily/Weekly/2026-W53.md', first: '2026-12-28' },
    { id: 'Daily/Weekly/2025-W53.md', first: null },
    { id: 'Daily/2026-W11.md', first: null },
  ])('reads the week of $id', ({ id, first }) => {
    expect(ymd(weekOfWeeklyId(id, 1)?.start)).toBe(first);
  });

  it.each([
    { value: 0, start: 0 },
    { value: 6, start: 6 },
    { value: 7, start: 1 },
    { value: -1, start: 1 },
    { value: 2.5, start: 1 },
    { value: '0', start: 1 },
    { value: undefined, start: 1 },
  ])('reads weekStartsOn $value as $start', ({ value, start }) => {
    expect(weekStartOf(value)).toBe(start);
  });
});
