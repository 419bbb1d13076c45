import { format } from 'date-fns';
import { describe, expect, it } from 'vitest';

import { dailyDisplay, weekDisplay } from './display';
import { goToDateEntries } from './goToDate';
import { isoWeekOf } from './isoWeek';
import { readWholeDate } from './naturalDate';
import { dailyNeighbours, weeklyNeighbours } from './navigation';
import { DATE_PRESETS } from './presets';
import { parseWeek } from './weekParser';
import { weekOf } from './weeks';
import type { WeekStart } from './weeks';

const at = (text: string) => new Date(`${text}T10:30:00`);
const ymd = (date: Date) => format(date, 'yyyy-MM-dd');
const WEDNESDAY = at('2026-03-11');

describe('the week parser', () => {
  it.each([
    { input: 'this week', today: WEDNESDAY, name: '2026-W11', first: '2026-03-09' },
    { input: '  Last Week ', today: WEDNESDAY, name: '2026-W10', first: '2026-03-02' },
    { input: 'next week', today: WEDNESDAY, name: '2026-W12', first: '2026-03-16' },
    { input: '3 weeks ago', today: WEDNESDAY, name: '2026-W8', first: '2026-02-16' },
    { input: '1 week ago', today: WEDNESDAY, name: '2026-W10', first: '2026-03-02' },
    { input: 'in 2 weeks', today: WEDNESDAY, name: '2026-W13', first: '2026-03-23' },
    { input: '2 weeks from now', today: WEDNESDAY, name: '2026-W13', first: '2026-03-23' },
    { input: 'w3 of 2027', today: WEDNESDAY, name: '2027-W3', first: '2027-01-18' },
    { input: 'week 3 2027', today: WEDNESDAY, name: '2027-W3', first: '2027-01-18' },
    { input: 'week12', today: WEDNESDAY, name: '2026-W12', first: '2026-03-16' },
    { input: 'w11', today: WEDNESDAY, name: '2026-W11', first: '2026-03-09' },
    // A week number already past this year means next year's.
    { input: 'w10', today: WEDNESDAY, name: '2027-W10', first: '2027-03-08' },
    { input: 'w53 of 2026', today: WEDNESDAY, name: '2026-W53', first: '2026-12-28' },
    // The new year's week 1 seen from the last days of the old week-year.
    { input: 'this week', today: at('2027-01-02'), name: '2026-W53', first: '2026-12-28' },
    { input: 'next week', today: at('2027-01-02'), name: '2027-W1', first: '2027-01-04' },
    { input: '2nd week of march', today: at('2026-04-15'), name: '2027-W10', first: '2027-03-08' },
    { input: '1st week of mar', today: WEDNESDAY, name: '2026-W10', first: '2026-03-02' },
    // April 2026 begins on a Wednesday: its first week is the one starting in it.
    { input: '1 week of april', today: WEDNESDAY, name: '2026-W15', first: '2026-04-06' },
    { input: '5th week of may', today: WEDNESDAY, name: '2026-W23', first: '2026-06-01' },
  ])('reads "$input" from $today', ({ input, today, name, first }) => {
    const week = parseWeek(input, today, 1);
    expect(week && `${week.year}-W${week.week}`).toBe(name);
    expect(week && ymd(week.start)).toBe(first);
  });

  it('counts from the week start the workspace sets', () => {
    const week = parseWeek('in 2 weeks', WEDNESDAY, 0);
    expect(week && ymd(week.start)).toBe('2026-03-22');
    expect(week).toEqual(weekOf(week?.start ?? new Date(NaN), 0));
  });

  it.each([
    'w0',
    'w54',
    'week 53 of 2025',
    'w3 of 1969',
    '6th week of march',
    '2nd week of smarch',
    'this weekend',
    'weeks',
    '',
    'tomorrow',
    '500000 weeks from now',
  ])('finds nothing in "%s"', (input) => {
    expect(parseWeek(input, WEDNESDAY, 1)).toBeNull();
  });
});

describe('displays', () => {
  const today = at('2026-03-11');
  it.each([
    { first: '2026-03-09', text: 'Week 11 (Mar 9 - Mar 15)' },
    { first: '2025-03-10', text: 'Week 11 (Mar 10 - Mar 16, 2025)' },
    { first: '2026-12-28', text: 'Week 53 (Dec 28, 2026 - Jan 3, 2027)' },
  ])('shows the week from $first as $text', ({ first, text }) => {
    expect(weekDisplay(weekOf(at(first), 1), today)).toBe(text);
  });

  it.each([
    { date: '2026-03-11', label: 'Wednesday, March 11', relative: 'Today' },
    { date: '2026-03-10', label: 'Tuesday, March 10', relative: 'Yesterday' },
    { date: '2026-03-12', label: 'Thursday, March 12', relative: 'Tomorrow' },
    { date: '2026-03-14', label: 'Saturday, March 14', relative: 'in 3 days' },
    { date: '2026-01-05', label: 'Monday, January 5', relative: '2 months ago' },
  ])('shows $date as $label, $relative', ({ date, label, relative }) => {
    expect(dailyDisplay(at(date), today)).toEqual({ label, relative });
  });

  it.each([
    { pattern: 'yyyy/MM/dd', label: '2026/03/11' },
    { pattern: 'ZZZZZZ invalid ::: %', label: 'Wednesday, March 11' },
    { pattern: '', label: 'Wednesday, March 11' },
    { pattern: 42, label: 'Wednesday, March 11' },
  ])('formats with the pattern $pattern', ({ pattern, label }) => {
    expect(dailyDisplay(today, today, pattern).label).toBe(label);
  });
});

describe('Go to Date', () => {
  const settings = { weekStartsOn: 1 as WeekStart };
  it('offers today, yesterday, next Monday and this week without input', () => {
    const entries = goToDateEntries('', at('2026-03-15'), settings); // a Sunday
    expect(entries.map((entry) => [entry.title, entry.noteId, entry.subtitle])).toEqual([
      ['Today', 'Daily/2026-03-15.md', 'Sunday, March 15'],
      ['Yesterday', 'Daily/2026-03-14.md', 'Saturday, March 14'],
      ['Next Monday', 'Daily/2026-03-16.md', 'Monday, March 16'],
      ['This Week', 'Daily/Weekly/2026-W11.md', 'Week starting Mar 9, 2026'],
    ]);
  });

  it.each([
    {
      input: 'w3 of 2027',
      entries: [['Week 3, 2027', 'Daily/Weekly/2027-W3.md', 'Week starting Jan 18, 2027']],
    },
    {
      input: 'next week',
      entries: [
        ['Week 12, 2026', 'Daily/Weekly/2026-W12.md', 'Week starting Mar 16, 2026'],
        ['Wednesday, March 18', 'Daily/2026-03-18.md', 'Wednesday, March 18'],
      ],
    },
    {
      input: 'march 20',
      entries: [['Friday, March 20', 'Daily/2026-03-20.md', 'Friday, March 20']],
    },
    { input: 'gibberish', entries: [] },
    { input: 'January 1 1960', entries: [] },
  ])('offers for "$input"', ({ input, entries }) => {
    expect(
      goToDateEntries(input, WEDNESDAY, settings).map((entry) => [
        entry.title,
        entry.noteId,
        entry.subtitle,
      ]),
    ).toEqual(entries);
  });

  it.each([
    { input: 'tomorrow', date: '2026-03-12' },
    { input: 'March 20, 2026', date: '2026-03-20' },
    { input: 'meeting tomorrow', date: null },
    { input: 'tomorrow notes', date: null },
    { input: '', date: null },
  ])('reads "$input" as a whole date: $date', ({ input, date }) => {
    const found = readWholeDate(input, WEDNESDAY);
    expect(found && ymd(found)).toBe(date);
  });
});

describe('header navigation', () => {
  it.each([
    { id: 'Daily/2026-03-01.md', previous: 'Daily/2026-02-28.md', next: 'Daily/2026-03-02.md' },
    { id: 'Daily/2026-12-31.md', previous: 'Daily/2026-12-30.md', next: 'Daily/2027-01-01.md' },
    { id: 'Daily/1970-01-01.md', previous: null, next: 'Daily/1970-01-02.md' },
  ])('leads from $id', ({ id, previous, next }) => {
    expect(dailyNeighbours(id)).toEqual({ previous, next });
  });

  it.each([
    {
      id: 'Daily/Weekly/2026-W53.md',
      label: 'Week 53 (Dec 28, 2026 - Jan 3, 2027)',
      previous: 'Daily/Weekly/2026-W52.md',
      next: 'Daily/Weekly/2027-W1.md',
    },
    {
      id: 'Daily/Weekly/2026-W1.md',
      label: 'Week 1 (Dec 29, 2025 - Jan 4, 2026)',
      previous: 'Daily/Weekly/2025-W52.md',
      next: 'Daily/Weekly/2026-W2.md',
    },
  ])('leads from $id', ({ id, ...header }) => {
    expect(weeklyNeighbours(id, 1, WEDNESDAY)).toEqual(header);
  });

  it('knows no neighbours of other notes', () => {
    expect(dailyNeighbours('Notes/a.md')).toBeNull();
    expect(weeklyNeighbours('Daily/Weekly/2025-W53.md', 1, WEDNESDAY)).toBeNull();
  });
});

describe('date ranges', () => {
  const now = at('2026-05-13'); // a Wednesday in the second quarter
  it.each([
    { value: 'today', start: '2026-05-13', end: '2026-05-13' },
    { value: 'yesterday', start: '2026-05-12', end: '2026-05-12' },
    { value: 'last_3_days', start: '2026-05-11', end: '2026-05-13' },
    { value: 'last_7_days', start: '2026-05-07', end: '2026-05-13' },
    { value: 'last_14_days', start: '2026-04-30', end: '2026-05-13' },
    { value: 'last_30_days', start: '2026-04-14', end: '2026-05-13' },
    { value: 'this_week', start: '2026-05-11', end: '2026-05-17' },
    { value: 'last_week', start: '2026-05-04', end: '2026-05-10' },
    { value: 'this_month', start: '2026-05-01', end: '2026-05-31' },
    { value: 'last_month', start: '2026-04-01', end: '2026-04-30' },
    { value: 'last_6_months', start: '2025-11-13', end: '2026-05-13' },
    { value: 'this_quarter', start: '2026-04-01', end: '2026-06-30' },
    { value: 'last_quarter', start: '2026-01-01', end: '2026-03-31' },
    { value: 'this_year', start: '2026-01-01', end: '2026-12-31' },
    { value: 'last_year', start: '2025-01-01', end: '2025-12-31' },
  ])('$value runs from $start to $end', ({ value, start, end }) => {
    const preset = DATE_PRESETS.find((each) => each.value === value);
    const range = preset?.range(now, 1);
    expect(range && [ymd(range.start), ymd(range.end)]).toEqual([start, end]);
    expect(range?.start.getHours()).toBe(0);
    expect(range && [range.end.getHours(), range.end.getMinutes()]).toEqual([23, 59]);
  });

  it('starts weeks on the given day', () => {
    const range = DATE_PRESETS.find((each) => each.value === 'this_week')?.range(now, 0);
    expect(range && ymd(range.start)).toBe('2026-05-10');
  });

  it.each([
    { date: '2027-01-02', offset: 0, week: 53, year: 2026, start: '2026-12-28' },
    { date: '2027-01-02', offset: 1, week: 1, year: 2027, start: '2027-01-04' },
    { date: '2026-03-11', offset: -2, week: 9, year: 2026, start: '2026-02-23' },
  ])('the ISO week of $date moved by $offset', ({ date, offset, week, year, start }) => {
    const iso = isoWeekOf(at(date), offset);
    expect([iso.week, iso.year, ymd(iso.start), iso.end.getDay()]).toEqual([week, year, start, 0]);
  });
});
