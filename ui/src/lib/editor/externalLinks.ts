// External links: which targets a link may have, and what an embed made
// from a link becomes.
import type { LinkEmbedAttrs } from './forms';

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const REFUSED_SCHEMES = new Set(['javascript', 'data', 'vbscript']);

/**
 * Browsers drop tabs and line feeds anywhere in an address and leading
 * control characters and blanks, so "java\tscript:" runs as "javascript:":
 * the scheme is read from the address as a browser would read it.
 */
function asBrowserReads(target: string): string {
  const read = target.replace(/[\t\n\r]/g, '');
  let start = 0;
  while (start < read.length && read.charCodeAt(start) <= 0x20) start++;
  return read.slice(start);
}

/** Whether `target` may be a link's address. */
export function isAcceptedLinkTarget(target: string): boolean {
  const read = asBrowserReads(target);
  const scheme = SCHEME.exec(read);
  if (scheme) return !REFUSED_SCHEMES.has((scheme[1] ?? '').toLowerCase());
  if (read !== target) return false;
  try {
    new URL(target);
    return true;
  } catch {
    return false;
  }
}

const IMAGE_EXTENSIONS = /\.(png|jpe?g|gif|svg|webp)$/i;
const YOUTUBE_HOSTS = new Set(['youtube.com', 'www.youtube.com', 'm.youtube.com']);
const VIDEO_ID = /^[\w-]+$/;

export type LinkEmbedChoice =
  | { type: 'image'; src: string; alt: string; title: string }
  | { type: 'linkEmbed'; attrs: LinkEmbedAttrs };

const withoutWww = (host: string) => host.replace(/^www\./i, '');

function youtubeId(url: URL): string | null {
  const host = url.hostname.toLowerCase();
  let id: string | null = null;
  if (host === 'youtu.be') id = url.pathname.split('/')[1] ?? null;
  else if (YOUTUBE_HOSTS.has(host)) {
    if (url.pathname === '/watch') id = url.searchParams.get('v');
    else {
      const match = /^\/(?:shorts|embed)\/([^/]+)/.exec(url.pathname);
      id = match?.[1] ?? null;
    }
  }
  return id && VIDEO_ID.test(id) ? id : null;
}

/** What Alt+click makes of a link with address `href` and text `text`; null when the address does not parse. */
export function embedForLink(href: string, text: string): LinkEmbedChoice | null {
  const bare = href.replace(/\s/g, '');
  const address = SCHEME.test(bare) ? bare : `https://${bare}`;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const web = url.protocol === 'http:' || url.protocol === 'https:';
  if (web && IMAGE_EXTENSIONS.test(url.pathname)) {
    const file = decodeURIComponent(url.pathname.split('/').pop() ?? '');
    const name = file.replace(IMAGE_EXTENSIONS, '') || text;
    return { type: 'image', src: address, alt: name, title: name };
  }
  const empty = { title: '', domain: '', image: '', description: '', embedUrl: '' };
  const video = web ? youtubeId(url) : null;
  if (video) {
    return {
      type: 'linkEmbed',
      attrs: {
        ...empty,
        kind: 'youtube',
        url: address,
        embedUrl: `https://www.youtube.com/embed/${video}`,
      },
    };
  }
  return {
    type: 'linkEmbed',
    attrs: { ...empty, kind: 'link', url: address, title: text, domain: withoutWww(url.hostname) },
  };
}

/** The back end's page metadata for a link card. */
export interface UrlMetadata {
  title: string;
  description: string | null;
  image: string | null;
  url: string | null;
}

/** The embed with its empty fields taken from the page's metadata. */
export function fillFromMetadata(attrs: LinkEmbedAttrs, metadata: UrlMetadata): LinkEmbedAttrs {
  let domain = '';
  try {
    if (metadata.url) domain = withoutWww(new URL(metadata.url).hostname);
  } catch {
    domain = '';
  }
  const found: Partial<Record<keyof LinkEmbedAttrs, string>> = {
    title: metadata.title,
    description: metadata.description ?? '',
    image: metadata.image ?? '',
    domain,
    url: metadata.url ?? '',
  };
  const filled = { ...attrs };
  for (const [key, value] of Object.entries(found) as [keyof LinkEmbedAttrs, string][]) {
    if (!filled[key] && value) (filled as Record<string, string>)[key] = value;
  }
  return filled;
}
