// Moving tasks to a daily or weekly note: where they go and the block that
// lands there.
import type { JSONContent } from '@tiptap/core';

import { dailyNoteId, formatDay, weekDisplay, weekOf, weeklyNoteId } from '@/lib/dates';
import type { WeekStart } from '@/lib/dates';

import { countTasks } from './sort';

export type TaskMoveChoice = 'today' | 'tomorrow' | 'week' | 'date';

export interface TaskMoveTarget {
  id: string;
  /** The destination's display title. */
  label: string;
}

export interface TaskMoveContext {
  today: Date;
  weekStartsOn: WeekStart;
  /** The user's date format for daily notes. */
  dateFormat?: unknown;
}

/**
 * The note a move goes to. Weekly notes use the calendar's names, so the
 * tasks land in the note the calendar opens for that week.
 */
export function taskMoveTarget(
  choice: TaskMoveChoice,
  context: TaskMoveContext,
  date: Date = context.today,
): TaskMoveTarget {
  if (choice === 'week') {
    const week = weekOf(context.today, context.weekStartsOn);
    return { id: weeklyNoteId(week), label: weekDisplay(week, context.today) };
  }
  const day = new Date(date);
  if (choice === 'today') day.setTime(context.today.getTime());
  if (choice === 'tomorrow') {
    day.setTime(context.today.getTime());
    day.setDate(day.getDate() + 1);
  }
  return { id: dailyNoteId(day), label: formatDay(day, context.dateFormat) };
}

/** A wiki link's text for a note id: "/" separators, no ".md". */
export const noteLinkTitle = (id: string): string => id.replace(/\\/g, '/').replace(/\.md$/i, '');

const sourceLink = (title: string): JSONContent => ({ type: 'doc-link', attrs: { title } });

function endsWithLink(paragraph: JSONContent, title: string): boolean {
  const last = paragraph.content?.at(-1);
  return last?.type === 'doc-link' && last.attrs?.title === title;
}

function withLink(item: JSONContent, title: string): JSONContent {
  const [first, ...rest] = item.content ?? [];
  if (first?.type !== 'paragraph' || endsWithLink(first, title)) return item;
  const paragraph = {
    ...first,
    content: [...(first.content ?? []), { type: 'text', text: ' — ' }, sourceLink(title)],
  };
  return { ...item, content: [paragraph, ...rest] };
}

/**
 * The blocks written to the destination: one task carries the link to its
 * note at the end of its text; several (nested tasks count) follow a
 * paragraph with the link.
 */
export function movedBlock(items: readonly JSONContent[], sourceId: string): JSONContent[] {
  const title = noteLinkTitle(sourceId);
  if (countTasks(items) === 1) {
    return [{ type: 'taskList', content: items.map((item) => withLink(item, title)) }];
  }
  return [
    { type: 'paragraph', content: [sourceLink(title)] },
    { type: 'taskList', content: [...items] },
  ];
}
