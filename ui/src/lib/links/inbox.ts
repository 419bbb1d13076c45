// What an inbox capture is known by besides its file name: its "INB-" number,
// its title, and the first line of its body (its title when it has none).
import { extensionOf } from '@/lib/files/paths';

export interface InboxTexts {
  number: number | null;
  /** The frontmatter's `title`, trimmed; empty when there is none. */
  title: string;
  /** The body's first line as a title. */
  fallback: string;
}

const FALLBACK_LIMIT = 200;
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp']);
const VIDEO_EXTENSIONS = new Set(['mp4', 'mov', 'webm']);

/** An `inbox_number` as stored: floored, and only from 1 on. */
export function inboxNumberOf(value: unknown): number | null {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') {
    return null;
  }
  const number = Number(value);
  return Number.isFinite(number) && number >= 1 ? Math.floor(number) : null;
}

/** The first non-empty line of `body`, stripped of its Markdown, as a capture's title. */
export function bodyTitleFallback(body: string): string {
  const line = body
    .split(/\r?\n/)
    .map((each) => each.trim())
    .find((each) => each !== '');
  if (line === undefined) return '';
  const text = line
    .replace(/^#{1,6}\s+/, '')
    .replace(/^[-*+]\s+\[[ xX]\](?:\s+|$)/, '')
    .replace(/^(?:[-*+]|\d+[.)])\s+/, '')
    .trim();
  const embed = /^!\[\[([^\]|]+)(?:\|[^\]]*)?\]\]$/.exec(text);
  if (embed) {
    const extension = extensionOf(embed[1]!.trim());
    if (IMAGE_EXTENSIONS.has(extension)) return 'Image';
    if (VIDEO_EXTENSIONS.has(extension)) return 'Video';
  }
  return text
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`+([^`]*)`+/g, '$1')
    .replace(/(\*\*|__)(.+?)\1/g, '$2')
    .replace(/\*(.+?)\*/g, '$1')
    .replace(/(^|[^\p{L}\p{N}])_(.+?)_(?![\p{L}\p{N}])/gu, '$1$2')
    .trim()
    .slice(0, FALLBACK_LIMIT);
}

/** "INB-3 Groceries", "INB-3", "Inbox Groceries" or "Inbox". */
export function inboxDisplayTitle({ number, title, fallback }: InboxTexts): string {
  const name = title || fallback;
  const head = number === null ? 'Inbox' : `INB-${number}`;
  return name ? `${head} ${name}` : head;
}

/** The texts a capture matches a query on besides its id. */
export const inboxMatchTexts = ({ number, title, fallback }: InboxTexts): string[] => [
  ...(number === null ? [] : [`INB-${number}`]),
  ...(title ? [title] : []),
  ...(fallback ? [fallback] : []),
];
