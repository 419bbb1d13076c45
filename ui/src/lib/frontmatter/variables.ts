// Template variables, filled in when a note is made from a template.
import { format } from 'date-fns';

export const DEFAULT_DATE_FORMAT = 'yyyy-MM-dd';
export const DEFAULT_TIME_FORMAT = 'HH:mm';

const VARIABLE = /\{\{(?:(title)|(date|time)(?::([^}]*))?)\}\}/g;

function formatted(moment: Date, pattern: string | undefined, fallback: string): string {
  if (pattern) {
    try {
      return format(moment, pattern);
    } catch {
      // date-fns throws on a pattern it cannot read (an unescaped letter that is no token).
    }
  }
  return format(moment, fallback);
}

/** The note's title as templates see it: its file name without folders and ".md". */
export function titleOfNote(noteId: string): string {
  const name = noteId.split('/').pop() ?? noteId;
  return name.replace(/\.md$/i, '');
}

/** Fills in title, date and time, all from one moment; any other "{{…}}" stays. */
export function expandTemplateVariables(
  text: string,
  { title, now = new Date() }: { title: string; now?: Date },
): string {
  return text.replace(VARIABLE, (_whole, isTitle: string | undefined, kind: string, pattern) => {
    if (isTitle) return title;
    return kind === 'date'
      ? formatted(now, pattern as string | undefined, DEFAULT_DATE_FORMAT)
      : formatted(now, pattern as string | undefined, DEFAULT_TIME_FORMAT);
  });
}

export interface TemplateVariableCompletion {
  /** What is inserted. */
  value: string;
  /** What the list shows. */
  label: string;
  description: string;
}

/** Offered after "{{" in templates. */
export const TEMPLATE_VARIABLE_COMPLETIONS: readonly TemplateVariableCompletion[] = [
  { value: '{{title}}', label: '{{title}}', description: "Current note's title" },
  { value: '{{date}}', label: '{{date}}', description: 'Current date (yyyy-MM-dd)' },
  {
    value: '{{date:MMMM d, yyyy}}',
    label: '{{date:FORMAT}}',
    description: 'Date with custom format',
  },
  { value: '{{time}}', label: '{{time}}', description: 'Current time (HH:mm)' },
  { value: '{{time:HH:mm:ss}}', label: '{{time:FORMAT}}', description: 'Time with custom format' },
];
