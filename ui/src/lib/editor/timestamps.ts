// Video timestamp links: "[1:05](vel-video://ts?file=<video title>&t=65)".
// Clicking one seeks the note's video of that title.

export const TIMESTAMP_PREFIX = 'vel-video://ts';
/** The prefix older notes were written with; still read. */
export const LEGACY_TIMESTAMP_PREFIX = 'vellaris-video:';
/** The class timestamp links are decorated with. */
export const TIMESTAMP_CLASS = 'media-timestamp';
export const PLAYBACK_RATES = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
export const PROGRESS_POLL_MS = 500;

const two = (value: number) => String(value).padStart(2, '0');

/** "m:ss" below an hour, "h:mm:ss" from one hour on. */
export function formatTimestamp(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const secs = whole % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(secs)}` : `${minutes}:${two(secs)}`;
}

const TIME_TEXT = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/;

/** The seconds a time text stands for; 0 for anything that is not "m:ss" or "h:mm:ss". */
export function parseTimestamp(text: string): number {
  const match = TIME_TEXT.exec(text.trim());
  if (!match) return 0;
  const [, first, second, third] = match;
  const numbers = [first, second, third].filter((part) => part !== undefined).map(Number);
  // Hours may run on; minutes and seconds stop at 59.
  if (numbers.slice(numbers.length === 3 ? 1 : 0).some((value) => value > 59)) return 0;
  if (numbers.length === 3) return numbers[0]! * 3600 + numbers[1]! * 60 + numbers[2]!;
  return numbers[0]! * 60 + numbers[1]!;
}

/** The address of a timestamp link to `seconds` in the video titled `title`. */
export function timestampHref(title: string, seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${TIMESTAMP_PREFIX}?file=${encodeURIComponent(title)}&t=${whole}`;
}

/** The Markdown link a copied timestamp is. */
export function timestampMarkdown(title: string, seconds: number): string {
  return `[${formatTimestamp(seconds)}](${timestampHref(title, seconds)})`;
}

export const isTimestampHref = (href: string | null | undefined): boolean =>
  !!href && (href.startsWith(TIMESTAMP_PREFIX) || href.startsWith(LEGACY_TIMESTAMP_PREFIX));

export interface TimestampTarget {
  /** The video's title or file name as written, decoded. */
  file: string;
  seconds: number;
}

/** What a timestamp link points at; null for an address that is not one. */
export function parseTimestampHref(href: string | null | undefined): TimestampTarget | null {
  if (!href || !isTimestampHref(href)) return null;
  const query = href.slice(href.indexOf('?') + 1);
  const params = new URLSearchParams(href.includes('?') ? query : '');
  const file = params.get('file') ?? '';
  const raw = params.get('t') ?? '';
  const seconds = /^\d+(\.\d+)?$/.test(raw) ? Number(raw) : parseTimestamp(raw);
  return { file, seconds };
}

/** How names of videos are compared: decoded, trimmed, lower-cased. */
export function videoNameKey(name: string | null | undefined): string {
  let text = name ?? '';
  try {
    text = decodeURIComponent(text);
  } catch {
    // A stray "%" is compared as written.
  }
  return text.trim().toLowerCase();
}
