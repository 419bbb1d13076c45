// The wiki-link menu's note entries: what matches a query, in which order.
import { dayOfDailyId, formatDay, weekDisplay, weekOfWeeklyId } from '@/lib/dates';
import type { WeekStart } from '@/lib/dates';
import { MEDIA_EXTENSIONS } from '@/lib/files/settings';
import { extensionOf, lastSegment, noteLinkForm } from '@/lib/files/paths';

import { inboxDisplayTitle, inboxMatchTexts } from './inbox';
import type { InboxTexts } from './inbox';
import type { LinkFile } from './resolve';

export const MENU_LIMIT = 8;

export type CandidateGroup =
  'notes' | 'daily' | 'weekly' | 'templates' | 'inbox' | 'attachments' | 'files' | 'others';

const GROUP_ORDER: readonly CandidateGroup[] = [
  'notes',
  'daily',
  'weekly',
  'templates',
  'inbox',
  'attachments',
  'files',
  'others',
];

export interface Candidate {
  id: string;
  label: string;
  group: CandidateGroup;
  /** A Markdown note (linked by a `doc-link`). */
  markdown: boolean;
}

export interface CandidateContext {
  /** The note being edited, never offered. */
  exclude: string;
  /** Recently opened ids, newest first. */
  recent: readonly string[];
  today: Date;
  weekStartsOn: WeekStart;
  dateFormat?: unknown;
  /** Inbox captures' numbers and titles by id. */
  inbox?: ReadonlyMap<string, InboxTexts>;
}

function groupOf(file: LinkFile): CandidateGroup {
  const markdown = file.id.endsWith('.md');
  if (markdown) {
    switch (file.category) {
      case 'notes':
      case 'daily':
      case 'weekly':
      case 'templates':
      case 'inbox':
        return file.category;
      default:
        return 'others';
    }
  }
  if (file.category === 'files') return 'files';
  return MEDIA_EXTENSIONS.includes(extensionOf(file.name)) ? 'attachments' : 'others';
}

type Matchable = Candidate & { match: string[] };

function candidateOf(file: LinkFile, context: CandidateContext): Matchable {
  const group = groupOf(file);
  const markdown = file.id.endsWith('.md');
  let label = markdown ? noteLinkForm(file.id) : file.name;
  let match = [label];
  if (group === 'daily') {
    const day = dayOfDailyId(file.id);
    if (day) label = formatDay(day, context.dateFormat);
  } else if (group === 'weekly') {
    const week = weekOfWeeklyId(file.id, context.weekStartsOn);
    if (week) match = [(label = weekDisplay(week, context.today))];
  } else if (group === 'attachments') {
    match = [lastSegment(file.id)];
  } else if (group === 'inbox') {
    const texts = context.inbox?.get(file.id);
    if (texts) {
      label = inboxDisplayTitle(texts);
      match = [...match, ...inboxMatchTexts(texts)];
    }
  }
  return { id: file.id, label, group, markdown, match };
}

const byGroup = (a: Candidate, b: Candidate) =>
  GROUP_ORDER.indexOf(a.group) - GROUP_ORDER.indexOf(b.group);

/** The note-mode entries for `query`: recent ones first when it is empty, else matches. */
export function noteCandidates(
  query: string,
  files: Iterable<LinkFile>,
  context: CandidateContext,
): Candidate[] {
  const all: Matchable[] = [];
  for (const file of files) {
    if (file.file_type === 'directory' || file.id === context.exclude) continue;
    all.push(candidateOf(file, context));
  }
  const strip = ({ id, label, group, markdown }: Candidate): Candidate => ({
    id,
    label,
    group,
    markdown,
  });
  const text = query.trim().toLowerCase();
  if (text === '') {
    const byId = new Map(all.map((each) => [each.id, each]));
    const recent = context.recent
      .map((id) => byId.get(id))
      .filter((each): each is Matchable => each !== undefined)
      .slice(0, MENU_LIMIT);
    const taken = new Set(recent.map((each) => each.id));
    const rest = all.filter((each) => !taken.has(each.id)).sort(byGroup);
    return [...recent, ...rest].slice(0, MENU_LIMIT).map(strip);
  }
  return all
    .filter((each) => each.match.some((match) => match.toLowerCase().includes(text)))
    .sort(byGroup)
    .slice(0, MENU_LIMIT)
    .map(strip);
}
