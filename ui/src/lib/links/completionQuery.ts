// The wiki-link menu's reading of what follows "[[", and its date and week entries.
import { format } from 'date-fns';

import { DAY_FORMAT, dailyNoteId, findDate, formatDay, parseWeek, weeklyNoteId } from '@/lib/dates';
import type { WeekStart } from '@/lib/dates';

export type CompletionMode =
  | { kind: 'note'; query: string }
  | { kind: 'alias'; note: string; alias: string }
  | { kind: 'heading'; note: string; heading: string; alias: string | null };

/** The mode a query puts the menu in: "#" after any "|" reads as a heading, "|" alone as an alias. */
export function completionMode(raw: string): CompletionMode {
  const query = raw.endsWith(']]') ? raw.slice(0, -2) : raw;
  const bar = query.indexOf('|');
  const hash = query.indexOf('#', bar + 1);
  if (hash >= 0) {
    const note = (bar < 0 ? query.slice(0, hash) : query.slice(0, bar)).trim();
    const alias = bar < 0 ? null : query.slice(bar + 1, hash).trim() || null;
    return { kind: 'heading', note, heading: query.slice(hash + 1), alias };
  }
  if (bar >= 0)
    return { kind: 'alias', note: query.slice(0, bar).trim(), alias: query.slice(bar + 1) };
  return { kind: 'note', query };
}

export interface DatedEntry {
  id: string;
  label: string;
}

/** A small cache that drops its oldest entry first. */
export class BoundedCache<V> {
  private readonly entries = new Map<string, V>();
  constructor(private readonly limit: number) {}
  get(key: string): V | undefined {
    return this.entries.get(key);
  }
  has(key: string): boolean {
    return this.entries.has(key);
  }
  set(key: string, value: V): void {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.limit) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }
}

export const DATE_CACHE_SIZE = 20;

/**
 * The daily entry (a date from 3 characters on) and the week entry (from 2),
 * daily first, each left out when its note exists.
 */
export function datedEntries(
  query: string,
  today: Date,
  weekStartsOn: WeekStart,
  exists: (id: string) => boolean,
  dateFormat?: unknown,
  caches?: { dates: BoundedCache<Date | null>; weeks: BoundedCache<ReturnType<typeof parseWeek>> },
): DatedEntry[] {
  const text = query.trim();
  const entries: DatedEntry[] = [];
  if (text.length >= 3) {
    const key = `${format(today, DAY_FORMAT)}|${text}`;
    let day = caches?.dates.get(key);
    if (day === undefined) {
      try {
        day = findDate(text, today);
      } catch {
        day = null;
      }
      caches?.dates.set(key, day);
    }
    if (day) {
      const id = dailyNoteId(day);
      if (!exists(id)) entries.push({ id, label: formatDay(day, dateFormat) });
    }
  }
  if (text.length >= 2) {
    const key = `${format(today, DAY_FORMAT)}|${weekStartsOn}|${text}`;
    let week = caches?.weeks.get(key);
    if (week === undefined) {
      try {
        week = parseWeek(text, today, weekStartsOn);
      } catch {
        week = null;
      }
      caches?.weeks.set(key, week);
    }
    if (week) {
      const id = weeklyNoteId(week);
      if (!exists(id)) entries.push({ id, label: `Week ${week.week}, ${week.year}` });
    }
  }
  return entries;
}
