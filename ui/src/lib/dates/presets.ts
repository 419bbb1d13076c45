// Date ranges by name, shared by view filters and the assistant's context.
import {
  endOfDay,
  endOfMonth,
  endOfQuarter,
  endOfWeek,
  endOfYear,
  startOfDay,
  startOfMonth,
  startOfQuarter,
  startOfWeek,
  startOfYear,
  subDays,
  subMonths,
  subQuarters,
  subWeeks,
  subYears,
} from 'date-fns';

import type { WeekStart } from './weeks';

export type DatePresetGroup = 'days' | 'week' | 'month' | 'quarter' | 'year';

export interface DateRange {
  start: Date;
  end: Date;
}

export interface DatePreset {
  value: string;
  label: string;
  group: DatePresetGroup;
  /** From the first moment to the last moment of the range, around `now`. */
  range(now: Date, weekStartsOn?: WeekStart): DateRange;
}

/** The `count` days ending today. */
const lastDays = (count: number) => (now: Date) => ({
  start: startOfDay(subDays(now, count - 1)),
  end: endOfDay(now),
});

export const DATE_PRESETS: readonly DatePreset[] = [
  {
    value: 'today',
    label: 'Today',
    group: 'days',
    range: (now) => ({ start: startOfDay(now), end: endOfDay(now) }),
  },
  {
    value: 'yesterday',
    label: 'Yesterday',
    group: 'days',
    range: (now) => ({ start: startOfDay(subDays(now, 1)), end: endOfDay(subDays(now, 1)) }),
  },
  { value: 'last_3_days', label: 'Last 3 days', group: 'days', range: lastDays(3) },
  { value: 'last_7_days', label: 'Last 7 days', group: 'days', range: lastDays(7) },
  { value: 'last_14_days', label: 'Last 14 days', group: 'days', range: lastDays(14) },
  { value: 'last_30_days', label: 'Last 30 days', group: 'days', range: lastDays(30) },
  {
    value: 'this_week',
    label: 'This week',
    group: 'week',
    range: (now, weekStartsOn = 1) => ({
      start: startOfWeek(now, { weekStartsOn }),
      end: endOfWeek(now, { weekStartsOn }),
    }),
  },
  {
    value: 'last_week',
    label: 'Last week',
    group: 'week',
    range: (now, weekStartsOn = 1) => ({
      start: startOfWeek(subWeeks(now, 1), { weekStartsOn }),
      end: endOfWeek(subWeeks(now, 1), { weekStartsOn }),
    }),
  },
  {
    value: 'this_month',
    label: 'This month',
    group: 'month',
    range: (now) => ({ start: startOfMonth(now), end: endOfMonth(now) }),
  },
  {
    value: 'last_month',
    label: 'Last month',
    group: 'month',
    range: (now) => ({
      start: startOfMonth(subMonths(now, 1)),
      end: endOfMonth(subMonths(now, 1)),
    }),
  },
  {
    value: 'last_6_months',
    label: 'Last 6 months',
    group: 'month',
    range: (now) => ({ start: startOfDay(subMonths(now, 6)), end: endOfDay(now) }),
  },
  {
    value: 'this_quarter',
    label: 'This quarter',
    group: 'quarter',
    range: (now) => ({ start: startOfQuarter(now), end: endOfQuarter(now) }),
  },
  {
    value: 'last_quarter',
    label: 'Last quarter',
    group: 'quarter',
    range: (now) => ({
      start: startOfQuarter(subQuarters(now, 1)),
      end: endOfQuarter(subQuarters(now, 1)),
    }),
  },
  {
    value: 'this_year',
    label: 'This year',
    group: 'year',
    range: (now) => ({ start: startOfYear(now), end: endOfYear(now) }),
  },
  {
    value: 'last_year',
    label: 'Last year',
    group: 'year',
    range: (now) => ({ start: startOfYear(subYears(now, 1)), end: endOfYear(subYears(now, 1)) }),
  },
];

export const datePreset = (value: string): DatePreset | undefined =>
  DATE_PRESETS.find((preset) => preset.value === value);
