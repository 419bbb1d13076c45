// Checks on a name typed into the tree, and the row's details.
import { format } from 'date-fns';

export const INVALID_NAME = 'Input contains invalid characters. Please choose a different name.';

/** True for a name beginning with white space or holding / \ : * ? " < > |. */
export const isInvalidName = (name: string): boolean =>
  /^\s/.test(name) || /[/\\:*?"<>|]/.test(name);

/** The message parts of a taken name: the name goes between them in bold. */
export function existsMessage(isFolder: boolean): [string, string] {
  return [
    `A ${isFolder ? 'folder' : 'note'} called`,
    ' already exists in this directory. Please choose a different name.',
  ];
}

/** A timestamp as the row's tooltip shows it; "Unknown" when missing. */
export function tooltipTime(ms: number | undefined): string {
  if (ms === undefined || !Number.isFinite(ms) || ms <= 0) return 'Unknown';
  return format(ms, "MMM d, yyyy 'at' h:mm a");
}

const UNITS: [string, number][] = [
  ['y', 365 * 86_400],
  ['mo', 30 * 86_400],
  ['w', 7 * 86_400],
  ['d', 86_400],
  ['h', 3_600],
  ['m', 60],
];

/** The time since `then` in short form: "45s", "3m", "2h", "5d", "2w", "4mo", "1y". */
export function shortSince(then: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - then) / 1000));
  for (const [unit, size] of UNITS) {
    if (seconds >= size) return `${Math.floor(seconds / size)}${unit}`;
  }
  return `${seconds}s`;
}
