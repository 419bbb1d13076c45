// What a wiki link shows in place of its text.
import { dayOfDailyId, formatDay, weekDisplay, weekOfWeeklyId } from '@/lib/dates';
import type { WeekStart } from '@/lib/dates';
import { isInboxNote, lastSegment, withoutMd } from '@/lib/files/paths';

import { parseLinkText } from './linkText';

export type LinkDisplayMode = 'full' | 'shortest' | 'name-only';

export const LINK_DISPLAY_MODES: readonly LinkDisplayMode[] = ['full', 'shortest', 'name-only'];

export const displayModeOf = (value: unknown): LinkDisplayMode =>
  LINK_DISPLAY_MODES.includes(value as LinkDisplayMode) ? (value as LinkDisplayMode) : 'full';

export interface LinkDisplayContext {
  mode: LinkDisplayMode;
  /** Every file id of the workspace, for `shortest`. */
  fileIds: readonly string[];
  dateFormat?: unknown;
  weekStartsOn: WeekStart;
  today: Date;
}

/** The shortest trailing run of `path`'s segments that names one file only. */
export function shortestPath(path: string, fileIds: readonly string[]): string {
  const segments = path.split('/');
  const id = `${path}.md`;
  const name = lastSegment(id);
  const sameName = fileIds.filter((each) => lastSegment(each) === name);
  if (sameName.length <= 1) return segments[segments.length - 1]!;
  for (let count = 2; count < segments.length; count += 1) {
    const suffix = `/${segments.slice(-count).join('/')}.md`;
    if (sameName.filter((each) => `/${each}`.endsWith(suffix)).length === 1) {
      return segments.slice(-count).join('/');
    }
  }
  return path;
}

/** The name of a note by its kind: daily by date, weekly by range, inbox by id. */
function noteName(path: string, resolvedId: string | null, context: LinkDisplayContext): string {
  if (resolvedId) {
    const day = dayOfDailyId(resolvedId);
    if (day) return formatDay(day, context.dateFormat);
    const week = weekOfWeeklyId(resolvedId, context.weekStartsOn);
    if (week) return weekDisplay(week, context.today);
    if (isInboxNote(resolvedId)) return withoutMd(lastSegment(resolvedId));
  }
  switch (context.mode) {
    case 'name-only':
      return path.slice(path.lastIndexOf('/') + 1);
    case 'shortest':
      return shortestPath(path, context.fileIds);
    default:
      return path;
  }
}

/**
 * The text a link shows: its alias, else the note's name in the display mode
 * with "› heading" after it. `resolvedId` is the note the link resolved to.
 */
export function linkDisplayName(
  title: string,
  resolvedId: string | null,
  context: LinkDisplayContext,
): string {
  const { note, anchor, alias } = parseLinkText(title);
  if (alias) return alias;
  const name = noteName(note.replaceAll('\\', '/'), resolvedId, context);
  return anchor ? `${name} › ${anchor}` : name;
}
