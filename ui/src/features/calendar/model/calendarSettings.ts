// The workspace's `interface` settings the calendar reads, each with its default.
import { weekStartOf } from '@/lib/dates/weeks';
import type { WeekStart } from '@/lib/dates/weeks';
import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import type { WorkspaceRecord } from '@/lib/store/types';

export interface CalendarSettings {
  weekStartsOn: WeekStart;
  dateFormat: unknown;
  showCalendar: boolean;
  calendarPosition: 'top' | 'bottom';
  calendarCollapsed: boolean;
}

function group(record: WorkspaceRecord | undefined): Record<string, unknown> {
  const settings = record?.settings?.interface;
  return typeof settings === 'object' && settings !== null && !Array.isArray(settings)
    ? (settings as Record<string, unknown>)
    : {};
}

export function calendarSettings(record: WorkspaceRecord | undefined): CalendarSettings {
  const settings = group(record);
  return {
    weekStartsOn: weekStartOf(settings.weekStartsOn),
    dateFormat: settings.dateFormat,
    showCalendar: settings.showCalendar !== false,
    calendarPosition: settings.calendarPosition === 'top' ? 'top' : 'bottom',
    calendarCollapsed: settings.calendarCollapsed === true,
  };
}

/** Where the sidebar shows the calendar, or null while it is hidden. */
export function calendarPlacement(record: WorkspaceRecord | undefined): 'top' | 'bottom' | null {
  const settings = calendarSettings(record);
  return settings.showCalendar ? settings.calendarPosition : null;
}

/** Stores `calendarCollapsed`, keeping the rest of the group. */
export function setCalendarCollapsed(record: WorkspaceRecord, collapsed: boolean) {
  return UPDATE_WORKSPACE_SETTINGS({
    uuid: record.uuid,
    settings: { interface: { ...group(record), calendarCollapsed: collapsed } },
  });
}
