// The program's own Markdown forms shared by reading and writing.

export const COLORS = [
  { color: 'red', emoji: '🔴' },
  { color: 'orange', emoji: '🟠' },
  { color: 'yellow', emoji: '🟡' },
  { color: 'green', emoji: '🟢' },
  { color: 'blue', emoji: '🔵' },
  { color: 'purple', emoji: '🟣' },
  { color: 'brown', emoji: '🟤' },
  { color: 'pink', emoji: '🩷' },
] as const;

export type Color = (typeof COLORS)[number]['color'];

/** The colour whose emoji begins `text`, if any. */
export function colorOfEmoji(text: string): (typeof COLORS)[number] | undefined {
  return COLORS.find((entry) => text.startsWith(entry.emoji));
}

export function emojiOfColor(color: unknown): string {
  return COLORS.find((entry) => entry.color === color)?.emoji ?? '';
}

export const CALLOUT_TYPES = ['info', 'warning', 'error', 'success', 'tip'] as const;
export type CalloutType = (typeof CALLOUT_TYPES)[number];

export function calloutType(name: string): CalloutType {
  const lower = name.toLowerCase();
  return (CALLOUT_TYPES as readonly string[]).includes(lower) ? (lower as CalloutType) : 'info';
}

const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'avif', 'ico'];
const VIDEO_EXTENSIONS = ['mp4', 'webm', 'mov', 'm4v', 'ogv'];
export const MEDIA_EXTENSIONS: readonly string[] = [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS];

/** Whether a file name (or address) names an image or a video. */
export function attachmentKind(name: string): 'image' | 'video' | null {
  const extension = /\.([A-Za-z0-9]+)(?:[?#].*)?$/.exec(name)?.[1]?.toLowerCase();
  if (!extension) return null;
  if (IMAGE_EXTENSIONS.includes(extension)) return 'image';
  if (VIDEO_EXTENSIONS.includes(extension)) return 'video';
  return null;
}

export interface MediaItem {
  kind: 'image' | 'video';
  src: string;
  alt: string;
  /** The attachment's name when the item is one of the workspace's attachments. */
  name: string | null;
  width: number | null;
}

export interface LinkEmbedAttrs {
  kind: string;
  url: string;
  title: string;
  domain: string;
  image: string;
  description: string;
  embedUrl: string;
}

export const LINK_PREVIEW_PREFIX = '<!--vellaris-link-preview:';
export const TABLE_COLS_PREFIX = '<!--vellaris-table-cols:';

export interface LinkPreview {
  kind: string;
  url: string;
  title: string;
  domain: string;
  image: string;
  description: string;
}

const str = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Reads a link-preview comment; null when it cannot be read. */
export function parseLinkPreview(comment: string): LinkPreview | null {
  const text = comment.trim();
  if (!text.startsWith(LINK_PREVIEW_PREFIX) || !text.endsWith('-->')) return null;
  let body = text.slice(LINK_PREVIEW_PREFIX.length, -3);
  try {
    if (!body.startsWith('{')) body = decodeURIComponent(body);
    const value: unknown = JSON.parse(body);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    return {
      kind: str(record.kind),
      url: str(record.url),
      title: str(record.title),
      domain: str(record.domain),
      image: str(record.image),
      description: str(record.description),
    };
  } catch {
    return null;
  }
}

/** The comment after a link embed; "-->" inside the JSON would end the comment early. */
export function linkPreviewComment(value: object): string {
  return `${LINK_PREVIEW_PREFIX}${JSON.stringify(value).replace(/-->/g, '--\\u003e')}-->`;
}
