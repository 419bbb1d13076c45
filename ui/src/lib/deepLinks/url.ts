// Reading a `vellaris://` link: its action, its query pairs and its
// x-callback targets. Links come from any page or program, so nothing here
// trusts them beyond plain text.
import { decompressFromBase64 } from 'lz-string';

export const DEEP_LINK_SCHEMES = ['vellaris://', 'vellaris-staging://'] as const;

export const INVALID_SCHEME_TEXT =
  'Invalid deep link format. URL must start with vellaris:// or vellaris-staging://';

export interface ParsedDeepLink {
  action: string;
  /** The query pairs; a decoded `compressedContent` is under `content`. */
  params: Record<string, string>;
  xSuccess: string | null;
  xError: string | null;
}

export const isDeepLinkUrl = (url: string): boolean =>
  DEEP_LINK_SCHEMES.some((scheme) => url.startsWith(scheme));

/** lz-string's Base64 text; a broken or empty one reads as the empty text. */
function decompressed(value: string): string {
  try {
    // Base64 has no spaces: one here is a '+' that a form decoder turned into a space.
    return decompressFromBase64(value.replaceAll(' ', '+')) || '';
  } catch {
    return '';
  }
}

/** The link's parts; throws on a link of another scheme. */
export function parseDeepLink(url: string): ParsedDeepLink {
  const scheme = DEEP_LINK_SCHEMES.find((each) => url.startsWith(each));
  if (!scheme) throw new Error(INVALID_SCHEME_TEXT);
  const rest = url.slice(scheme.length).split('#')[0] ?? '';
  const queryAt = rest.indexOf('?');
  const authority = queryAt < 0 ? rest : rest.slice(0, queryAt);
  const host = authority.split('/')[0] ?? '';
  const params: Record<string, string> = {};
  if (queryAt >= 0) {
    for (const [key, value] of new URLSearchParams(rest.slice(queryAt + 1))) params[key] = value;
  }
  if (params.compressedContent !== undefined) {
    params.content = decompressed(params.compressedContent);
    delete params.compressedContent;
  }
  return {
    action: params.action || host,
    params,
    xSuccess: params['x-success'] || null,
    xError: params['x-error'] || null,
  };
}

export type WritePosition = 'bottom' | 'top';

export interface WriteOptions {
  /** Replaces an existing note instead of adding to it. */
  fresh: boolean;
  position: WritePosition;
  separator: string;
  openAfter: boolean;
}

export const DEFAULT_SEPARATOR = '\n\n';

export function writeOptionsOf(params: Record<string, string>): WriteOptions {
  return {
    fresh: params.fresh === 'true' || params.append === 'false',
    position: (params.position ?? 'bottom') === 'bottom' ? 'bottom' : 'top',
    separator: params.separator ?? DEFAULT_SEPARATOR,
    openAfter: params.openAfter !== 'false',
  };
}

/** The note id an `open` link names: a path with a dot is taken as it is. */
export const openLinkNoteId = (path: string): string => (path.includes('.') ? path : `${path}.md`);

/** The note id a `create` link names: `.md` unless it already ends in an allowed extension. */
export function createLinkNoteId(path: string, allowedExtensions: readonly string[]): string {
  const lower = path.toLowerCase();
  const kept = ['md', ...allowedExtensions].some((ext) => lower.endsWith(`.${ext.toLowerCase()}`));
  return kept ? path : `${path}.md`;
}

/**
 * Whether a link's note id stays inside its workspace: relative, without
 * "." or ".." steps, empty steps or control characters.
 */
export function isSafeLinkNoteId(id: string): boolean {
  // eslint-disable-next-line no-control-regex
  if (!id || /[\u0000-\u001f\\]/.test(id) || /^[a-zA-Z]:/.test(id)) return false;
  return id.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}
