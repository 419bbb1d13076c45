import * as chrono from 'chrono-node';
import { startOfDay } from 'date-fns';

import { inNamedRange } from './weeks';

/** The first day the phrase names, or null. */
export function findDate(input: string, today: Date): Date | null {
  const text = input.trim();
  if (!text) return null;
  const found = chrono.parseDate(text, today);
  return found && inNamedRange(found) ? startOfDay(found) : null;
}

/** The day the whole phrase names (nothing left over), or null. */
export function readWholeDate(input: string, today: Date): Date | null {
  const text = input.trim();
  if (!text) return null;
  const [first, ...rest] = chrono.parse(text, today);
  if (!first || rest.length > 0 || first.index !== 0 || first.text.length !== text.length)
    return null;
  const date = first.start.date();
  return inNamedRange(date) ? startOfDay(date) : null;
}
