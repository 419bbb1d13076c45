// Which days and weeks have notes: the file rows of categories "daily" and "weekly".
import { useMemo } from 'react';

import { dbKeys, useDbQuery } from '@/lib/db';
import type { WorkspaceDatabase } from '@/lib/db';

const readCategory = (category: string) => (db: WorkspaceDatabase) =>
  db.file.where('category').equals(category).toArray();
const readDaily = readCategory('daily');
const readWeekly = readCategory('weekly');

export interface CalendarNotes {
  /** "yyyy-MM-dd" names of daily notes. */
  days: ReadonlySet<string>;
  /** Ids of weekly notes. */
  weeks: ReadonlySet<string>;
}

export function useCalendarNotes(ws: string | null): CalendarNotes {
  const daily = useDbQuery(dbKeys.filesByCategory(ws ?? '', 'daily'), readDaily, {
    enabled: Boolean(ws),
  });
  const weekly = useDbQuery(dbKeys.filesByCategory(ws ?? '', 'weekly'), readWeekly, {
    enabled: Boolean(ws),
  });
  return useMemo(
    () => ({
      days: new Set(
        (daily.data ?? [])
          .filter((row) => row.file_type !== 'directory')
          .map((row) => row.name.replace(/\.md$/, '')),
      ),
      weeks: new Set(
        (weekly.data ?? [])
          .filter((row) => row.file_type !== 'directory')
          .map((row) => row.id.replaceAll('\\', '/')),
      ),
    }),
    [daily.data, weekly.data],
  );
}
