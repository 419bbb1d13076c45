// The note editor's markdown-it: HTML on, line breaks as hard breaks, no
// automatic links, plus the program's own inline and block forms. It renders
// HTML shaped for the editor's schema (see extensions.ts), never for display.
import MarkdownIt from 'markdown-it';
import type { StateCore, StateInline, Token } from 'markdown-it/index.js';

import { attachmentKind, colorOfEmoji, LINK_PREVIEW_PREFIX, parseLinkPreview } from './forms';
import type { LinkEmbedAttrs, MediaItem } from './forms';

export interface ReadOptions {
  /** Without the note-only nodes: no wiki links, no source citations. */
  standalone: boolean;
  /** Extensions (lower case, no dot) that `[[name.ext]]` may name as a file link. */
  fileExtensions: readonly string[];
  /** The source of an attachment named in `![[name]]`. */
  attachmentSrc(name: string): string;
}

const esc = (value: string): string =>
  value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function attr(name: string, value: string | number | boolean | null | undefined): string {
  if (value === null || value === undefined || value === false) return '';
  return ` ${name}="${esc(String(value))}"`;
}

// ---------------------------------------------------------------- inline rules

/** "[[…]]" and "![[…]]" on one line. */
function wikiRule(state: StateInline, silent: boolean): boolean {
  const { src, pos } = state;
  const embed = src.charCodeAt(pos) === 0x21; /* ! */
  const open = embed ? pos + 1 : pos;
  if (src.charCodeAt(open) !== 0x5b || src.charCodeAt(open + 1) !== 0x5b) return false;
  const close = src.indexOf(']]', open + 2);
  if (close < 0 || close > state.posMax) return false;
  const inner = src.slice(open + 2, close);
  if (!inner.trim() || inner.includes('\n') || inner.includes('[[')) return false;
  if (!silent) {
    const token = state.push('vellaris_wiki', '', 0);
    token.meta = { embed, inner, source: src.slice(pos, close + 2) };
  }
  state.pos = close + 2;
  return true;
}

/**
 * A pair of single markers ("~" or "==") around text on one line, the inner
 * text parsed as inline Markdown. The opening marker must be followed, and the
 * closing one preceded, by a non-blank.
 */
function pairRule(marker: '~' | '==', name: 'tilde' | 'highlight') {
  return (state: StateInline, silent: boolean): boolean => {
    const { src, pos, posMax } = state;
    if (!src.startsWith(marker, pos)) return false;
    const after = pos + marker.length;
    const single = marker === '~';
    // "~~" is strike; a third "=" is no marker of ours.
    if (src[after] === marker[0] || (pos > 0 && src[pos - 1] === marker[0])) return false;
    if (after >= posMax || /\s/.test(src[after]!)) return false;
    let close = -1;
    for (let at = after + 1; at < posMax; at++) {
      const ch = src[at];
      if (ch === '\n') return false;
      if (ch === '\\') {
        at++;
        continue;
      }
      if (ch === '`') return false; // code spans bind tighter; leave such text alone
      if (!src.startsWith(marker, at)) continue;
      if (single ? src[at + 1] === '~' || src[at - 1] === '~' : src[at + 2] === '=') {
        if (single) return false;
        continue;
      }
      if (/\s/.test(src[at - 1]!)) continue;
      close = at;
      break;
    }
    if (close < 0) return false;
    if (!silent) {
      const emoji = colorOfEmoji(src.slice(after, close));
      const contentStart = after + (emoji ? emoji.emoji.length : 0);
      if (contentStart >= close) return false;
      const kind = name === 'highlight' ? 'highlight' : emoji ? 'colored' : 'underline';
      const openToken = state.push(`vellaris_${kind}_open`, '', 1);
      openToken.meta = { color: emoji?.color ?? null };
      const oldMax = state.posMax;
      state.pos = contentStart;
      state.posMax = close;
      state.md.inline.tokenize(state);
      state.posMax = oldMax;
      state.push(`vellaris_${kind}_close`, '', -1);
    }
    state.pos = close + marker.length;
    return true;
  };
}

/** Wraps the image rule to remember each image's source text. */
function withImageSource(md: MarkdownIt): void {
  const rules = (
    md.inline.ruler as unknown as {
      __rules__: { name: string; fn: (s: StateInline, silent: boolean) => boolean }[];
    }
  ).__rules__;
  const rule = rules.find((r) => r.name === 'image');
  if (!rule) return;
  const original = rule.fn;
  rule.fn = (state, silent) => {
    const start = state.pos;
    if (!original(state, silent)) return false;
    const token = state.tokens[state.tokens.length - 1];
    if (!silent && token?.type === 'image') {
      token.meta = { ...token.meta, source: state.src.slice(start, state.pos) };
    }
    return true;
  };
}

// ---------------------------------------------------------------- core rules

const BR = /^<br\s*\/?>$/i;
const YOUTUBE_EMBED = /^https?:\/\/(?:www\.)?(?:youtube\.com|youtube-nocookie\.com)\/embed\//i;
const IFRAME_BLOCK = /^<iframe\b([^>]*)>\s*<\/iframe>\s*$/i;
const STACK_OPEN = /^<!--\s*vellaris:media-stack(?:\s+size="([^"]*)")?\s*-->\s*$/;
const STACK_CLOSE = /^<!--\s*\/vellaris:media-stack\s*-->\s*$/;

function htmlAttr(attrs: string, name: string): string | null {
  const match = new RegExp(`\\b${name}\\s*=\\s*("([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(attrs);
  if (!match) return null;
  const raw = match[2] ?? match[3] ?? match[4] ?? '';
  return raw
    .replace(/&quot;/g, '"')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

/** An iframe of a YouTube embed address, as the attributes of a link embed. */
function youtubeFrame(html: string): { url: string; title: string } | null {
  const match = IFRAME_BLOCK.exec(html.trim());
  if (!match) return null;
  const src = htmlAttr(match[1]!, 'src');
  if (!src || !YOUTUBE_EMBED.test(src)) return null;
  return { url: src, title: htmlAttr(match[1]!, 'title') ?? '' };
}

function embedToken(state: StateCore, attrs: LinkEmbedAttrs, map: Token['map']): Token {
  const token = new state.Token('vellaris_link_embed', '', 0);
  token.block = true;
  token.meta = attrs;
  token.map = map;
  return token;
}

/** A paragraph whose inline content is one link (blank text around it aside). */
function soleLink(inline: Token): { href: string; title: string } | null {
  const children = (inline.children ?? []).filter(
    (child) => !(child.type === 'text' && !child.content.trim()),
  );
  if (children.length < 2) return null;
  const first = children[0]!;
  const last = children[children.length - 1]!;
  if (first.type !== 'link_open' || last.type !== 'link_close') return null;
  if (children.slice(1, -1).some((child) => child.type === 'link_open')) return null;
  const text = children
    .slice(1, -1)
    .map((child) => child.content)
    .join('');
  return { href: first.attrGet('href') ?? '', title: text };
}

/** Link-preview comments turn the link or YouTube frame before them into an embed. */
function linkEmbeds(state: StateCore): void {
  const out: Token[] = [];
  for (const token of state.tokens) {
    if (token.type !== 'html_block' || token.level !== 0) {
      out.push(token);
      continue;
    }
    const content = token.content.replace(/\n+$/, '');
    // A frame with its comment on the next line forms one HTML block.
    const lines = content.split('\n');
    const frame = lines.length <= 2 ? youtubeFrame(lines[0]!) : null;
    if (frame) {
      const comment = lines[1] ? parseLinkPreview(lines[1]) : null;
      if (!lines[1] || comment) {
        out.push(
          embedToken(
            state,
            {
              kind: 'youtube',
              url: comment?.url || frame.url,
              title: frame.title,
              domain: '',
              image: '',
              description: '',
              embedUrl: frame.url,
            },
            token.map,
          ),
        );
        continue;
      }
    }
    const preview =
      lines.length === 1 && content.startsWith(LINK_PREVIEW_PREFIX)
        ? parseLinkPreview(content)
        : null;
    const close = out[out.length - 1];
    const inline = out[out.length - 2];
    const open = out[out.length - 3];
    const link =
      preview &&
      close?.type === 'paragraph_close' &&
      inline &&
      open?.type === 'paragraph_open' &&
      open.level === 0
        ? soleLink(inline)
        : null;
    if (!preview || !link || !open) {
      out.push(token);
      continue;
    }
    out.length -= 3;
    out.push(
      embedToken(
        state,
        {
          kind: preview.kind || 'link',
          url: link.href,
          title: preview.title || (link.title === link.href ? '' : link.title),
          domain: preview.domain,
          image: preview.image,
          description: preview.description,
          embedUrl: '',
        },
        open.map,
      ),
    );
  }
  state.tokens = out;
}

/** Parses one line of a media stack; null when the line is not an item. */
function stackItem(line: string, options: ReadOptions): MediaItem | null {
  const wiki = /^!?\[\[((?:[^\]|\\]|\\.)*?)(?:\|(\d+))?\]\]$/.exec(line);
  if (wiki) {
    const name = wiki[1]!.replace(/\\(.)/g, '$1');
    const kind = attachmentKind(name) ?? 'image';
    return {
      kind,
      src: options.attachmentSrc(name),
      alt: kind === 'image' ? name : '',
      name,
      width: wiki[2] ? Number(wiki[2]) : null,
    };
  }
  const image = /^!\[([^\]|]*)(?:\|(\d+))?\]\(([^)\s]+)\)$/.exec(line);
  if (image) {
    return {
      kind: attachmentKind(image[3]!) === 'video' ? 'video' : 'image',
      src: image[3]!,
      alt: image[1]!,
      name: null,
      width: image[2] ? Number(image[2]) : null,
    };
  }
  return null;
}

/** The media between an opening and the next closing stack marker become one stack. */
function mediaStacks(options: ReadOptions) {
  return (state: StateCore): void => {
    if (!state.src.includes('vellaris:media-stack')) return;
    const tokens = state.tokens;
    const lines = state.src.split('\n');
    const out: Token[] = [];
    for (let i = 0; i < tokens.length; i++) {
      const open = tokens[i]!;
      const opening =
        open.type === 'html_block' && open.level === 0
          ? STACK_OPEN.exec(open.content.trim())
          : null;
      let end = -1;
      for (let j = i + 1; opening && j < tokens.length; j++) {
        const candidate = tokens[j]!;
        if (candidate.type !== 'html_block') continue;
        if (STACK_OPEN.test(candidate.content.trim())) break;
        if (STACK_CLOSE.test(candidate.content.trim())) {
          end = j;
          break;
        }
      }
      const items: MediaItem[] = [];
      if (opening && end > 0 && open.map && tokens[end]!.map) {
        for (const line of lines.slice(open.map[1], tokens[end]!.map![0])) {
          if (!line.trim()) continue;
          const item = stackItem(line.trim().replace(/\\$/, ''), options);
          if (!item) {
            items.length = 0;
            break;
          }
          items.push(item);
        }
      }
      if (!opening || items.length === 0) {
        out.push(open);
        continue;
      }
      const size = opening[1] === 'long' || opening[1] === 'small' ? opening[1] : 'medium';
      const token = new state.Token('vellaris_media_stack', '', 0);
      token.block = true;
      token.meta = { items, size };
      out.push(token);
      i = end;
    }
    state.tokens = out;
  };
}

function firstText(inline: Token): Token | undefined {
  return inline.children?.[0]?.type === 'text' ? inline.children[0] : undefined;
}

/** Drops a leading break (and blank text) left after a removed marker. */
function dropLeadingBreak(inline: Token): void {
  const children = inline.children ?? [];
  while (children[0]?.type === 'text' && !children[0].content.trim()) children.shift();
  if (children[0]?.type === 'softbreak' || children[0]?.type === 'hardbreak') children.shift();
  if (children[0]?.type === 'text') children[0].content = children[0].content.replace(/^\s+/, '');
}

const TASK_MARKER = /^\[[ xX]\](?:\s|$)/;

/** Bullet lists whose every item begins "[ ]", "[x]" or "[X]" become task lists. */
function taskLists(state: StateCore): void {
  const tokens = state.tokens;
  const lists: { open: Token; items: { inline: Token; item: Token }[]; tasks: boolean }[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    if (token.type === 'bullet_list_open' || token.type === 'ordered_list_open') {
      lists.push({ open: token, items: [], tasks: token.type === 'bullet_list_open' });
      continue;
    }
    if (token.type === 'list_item_open') {
      const list = lists[lists.length - 1];
      if (!list?.tasks) continue;
      const inline = tokens[i + 2];
      const text = inline && tokens[i + 1]?.type === 'paragraph_open' ? firstText(inline) : null;
      if (!inline || !text || !TASK_MARKER.test(text.content)) list.tasks = false;
      else list.items.push({ inline, item: token });
      continue;
    }
    if (token.type !== 'bullet_list_close' && token.type !== 'ordered_list_close') continue;
    const list = lists.pop();
    if (!list?.tasks || list.items.length === 0) continue;
    list.open.meta = { ...list.open.meta, task: true };
    for (const { inline, item } of list.items) {
      const text = firstText(inline)!;
      item.meta = { ...item.meta, checked: text.content[1] !== ' ' };
      text.content = text.content.slice(3).replace(/^[ \t]/, '');
      if (!text.content) inline.children!.shift();
      const first = inline.children?.[0];
      if (first?.type === 'softbreak' || first?.type === 'hardbreak') inline.children!.shift();
    }
  }
}

/** A blockquote whose first paragraph begins "[!name]" is a callout. */
function callouts(state: StateCore): void {
  const tokens = state.tokens;
  const quotes: Token[] = [];
  const drop = new Set<number>();
  for (let i = 0; i < tokens.length; i++) {
    const quote = tokens[i]!;
    if (quote.type === 'blockquote_close') {
      const open = quotes.pop();
      if (open?.meta?.callout) quote.meta = { ...quote.meta, callout: open.meta.callout };
      continue;
    }
    if (quote.type !== 'blockquote_open') continue;
    quotes.push(quote);
    const inline = tokens[i + 2];
    if (tokens[i + 1]?.type !== 'paragraph_open' || !inline) continue;
    const text = firstText(inline);
    const marker = text && /^\[!([A-Za-z][\w-]*)\]/.exec(text.content);
    if (!text || !marker) continue;
    text.content = text.content.slice(marker[0].length);
    if (!text.content.trim()) inline.children!.shift();
    dropLeadingBreak(inline);
    quote.meta = { ...quote.meta, callout: marker[1] };
    // The marker stood alone: its paragraph goes, unless the callout would be empty.
    const next = tokens[i + 4];
    if ((inline.children ?? []).length === 0 && next && next.type !== 'blockquote_close') {
      drop
        .add(i + 1)
        .add(i + 2)
        .add(i + 3);
    }
  }
  if (drop.size) state.tokens = tokens.filter((_, i) => !drop.has(i));
}

/**
 * Line breaks written as "<br>" inside table cells are hard breaks; a
 * paragraph holding only an image (or a "![[…]]" embed) is a block image;
 * every list is tight.
 */
function blockShapes(state: StateCore): void {
  let inCell = 0;
  const tokens = state.tokens;
  const out: Token[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i]!;
    out.push(token);
    if (token.type === 'th_open' || token.type === 'td_open') inCell++;
    if (token.type === 'th_close' || token.type === 'td_close') inCell--;
    if (token.type === 'bullet_list_open' || token.type === 'ordered_list_open') {
      token.attrSet('data-tight', 'true');
    }
    // A list item's first block is a paragraph, empty when the item begins with another block.
    if (token.type === 'list_item_open' && tokens[i + 1]?.type !== 'paragraph_open') {
      const open = new state.Token('paragraph_open', 'p', 1);
      const inline = new state.Token('inline', '', 0);
      inline.children = [];
      const close = new state.Token('paragraph_close', 'p', -1);
      open.block = close.block = true;
      out.push(open, inline, close);
      continue;
    }
    if (token.type !== 'inline') continue;
    const children = token.children ?? [];
    if (inCell > 0) {
      for (const child of children) {
        if (child.type === 'html_inline' && BR.test(child.content.trim())) child.type = 'hardbreak';
      }
    }
    const open = tokens[i - 1];
    const cell = open?.type === 'th_open' || open?.type === 'td_open';
    if (!open || (open.type !== 'paragraph_open' && !cell)) continue;
    const solid = children.filter((child) => !(child.type === 'text' && !child.content.trim()));
    const only = solid.length === 1 ? solid[0]! : null;
    if (!only || !(only.type === 'image' || (only.type === 'vellaris_wiki' && only.meta.embed))) {
      continue;
    }
    if (only.type === 'vellaris_wiki' && !attachmentKind(wikiName(only.meta.inner).name)) continue;
    only.meta = { ...only.meta, block: true };
    if (!cell) {
      open.hidden = true;
      tokens[i + 1]!.hidden = true;
    }
    token.children = [only];
  }
  state.tokens = out;
}

/** "name|300" → the name and the numeric width after its last "|". */
export function wikiName(inner: string): { name: string; width: number | null } {
  const unescaped = inner.replace(/\\\|/g, '|');
  const match = /^(.*)\|(\d+)$/.exec(unescaped);
  if (match) return { name: match[1]!, width: Number(match[2]) };
  return { name: unescaped, width: null };
}

// ---------------------------------------------------------------- rendering

function renderWiki(token: Token, options: ReadOptions): string {
  const { embed, inner, source, block } = token.meta as {
    embed: boolean;
    inner: string;
    source: string;
    block?: boolean;
  };
  const { name, width } = wikiName(inner);
  const media = attachmentKind(name);
  if (media) {
    if (!block) return `<span data-type="raw-inline"${attr('data-source', source)}></span>`;
    const src = options.attachmentSrc(name);
    if (media === 'video') {
      return `<video${attr('src', src)}${attr('data-width', width)}${attr('data-embed', embed)}></video>`;
    }
    return `<img${attr('src', src)}${attr('alt', name)}${attr('data-width', width)}${attr('data-embed', embed)}>`;
  }
  if (options.standalone || embed) {
    return `<span data-type="raw-inline"${attr('data-source', source)}></span>`;
  }
  const extension = /\.([A-Za-z0-9]+)$/.exec(inner)?.[1]?.toLowerCase();
  const type = extension && options.fileExtensions.includes(extension) ? 'file-link' : 'doc-link';
  return `<span data-type="${type}"${attr('data-title', inner)}></span>`;
}

/** An image's alt text: the plain text of its label. */
function altText(tokens: Token[]): string {
  return tokens
    .map((token) => {
      if (token.type === 'text' || token.type === 'text_special' || token.type === 'code_inline') {
        return token.content;
      }
      if (token.type === 'image') return altText(token.children ?? []);
      if (token.type === 'softbreak' || token.type === 'hardbreak') return '\n';
      return '';
    })
    .join('');
}

const escapeLabel = (text: string) => text.replace(/[\\[\]`*_<>&!]/g, '\\$&').replace(/\n/g, ' ');

/** The source an image among text is kept as: as written when self-contained, else its inline form. */
function inlineImageSource(token: Token): string {
  const source = (token.meta?.source as string | undefined) ?? '';
  if (/\]\([^\n]*\)$/.test(source) && !source.includes('\n')) return source;
  const src = token.attrGet('src') ?? '';
  const title = token.attrGet('title');
  const href = /[\s<>]/.test(src) ? `<${src}>` : src.replace(/[()]/g, '\\$&');
  const titlePart = title ? ` "${title.replace(/["\\]/g, '\\$&')}"` : '';
  return `![${escapeLabel(altText(token.children ?? []))}](${href}${titlePart})`;
}

function renderImage(token: Token): string {
  if (!token.meta?.block) {
    return `<span data-type="raw-inline"${attr('data-source', inlineImageSource(token))}></span>`;
  }
  const alt = altText(token.children ?? []);
  const widthMatch = /^([^|]*)\|\s*(\d+)\s*$/.exec(alt);
  return `<img${attr('src', token.attrGet('src') ?? '')}${attr('alt', widthMatch ? widthMatch[1] : alt)}${attr('title', token.attrGet('title') || null)}${attr('data-width', widthMatch?.[2])}>`;
}

function renderEmbed(token: Token): string {
  const meta = token.meta as LinkEmbedAttrs;
  return `<div data-type="link-embed"${attr('data-attrs', JSON.stringify(meta))}></div>`;
}

function renderStack(token: Token): string {
  const { items, size } = token.meta as { items: MediaItem[]; size: string };
  return `<div data-type="media-stack"${attr('data-items', JSON.stringify(items))}${attr('data-size', size)}></div>`;
}

export function createMarkdownIt(options: ReadOptions): MarkdownIt {
  const md = new MarkdownIt('default', { html: true, breaks: true, linkify: false });
  withImageSource(md);
  md.inline.ruler.before('strikethrough', 'vellaris_tilde', pairRule('~', 'tilde'));
  md.inline.ruler.before('emphasis', 'vellaris_highlight', pairRule('==', 'highlight'));
  md.inline.ruler.before('link', 'vellaris_wiki', wikiRule);
  md.core.ruler.push('vellaris_link_embeds', linkEmbeds);
  md.core.ruler.push('vellaris_media_stacks', mediaStacks(options));
  md.core.ruler.push('vellaris_task_lists', taskLists);
  md.core.ruler.push('vellaris_callouts', callouts);
  md.core.ruler.push('vellaris_block_shapes', blockShapes);

  const rules = md.renderer.rules;
  rules.vellaris_wiki = (tokens, idx) => renderWiki(tokens[idx]!, options);
  rules.image = (tokens, idx) => renderImage(tokens[idx]!);
  rules.vellaris_link_embed = (tokens, idx) => renderEmbed(tokens[idx]!);
  rules.vellaris_media_stack = (tokens, idx) => renderStack(tokens[idx]!);
  rules.vellaris_underline_open = () => '<u>';
  rules.vellaris_underline_close = () => '</u>';
  rules.vellaris_colored_open = (tokens, idx) =>
    `<span data-colored-text${attr('data-color', tokens[idx]!.meta.color)}>`;
  rules.vellaris_colored_close = () => '</span>';
  rules.vellaris_highlight_open = (tokens, idx) =>
    `<mark${attr('data-color', tokens[idx]!.meta.color)}>`;
  rules.vellaris_highlight_close = () => '</mark>';
  rules.html_block = (tokens, idx) =>
    `<div data-type="raw-block"${attr('data-source', tokens[idx]!.content.replace(/\n$/, ''))}></div>`;
  rules.html_inline = (tokens, idx) =>
    `<span data-type="raw-inline"${attr('data-source', tokens[idx]!.content)}></span>`;
  const code = (content: string, info: string): string => {
    const language = info.trim().split(/\s+/)[0] ?? '';
    const body = content.endsWith('\n') ? content.slice(0, -1) : content;
    if (language === 'math' || language === 'latex') {
      return `<div data-type="math-block"${attr('data-content', body.trim())}></div>`;
    }
    return `<pre><code${attr('class', language ? `language-${language}` : null)}>${esc(body)}</code></pre>`;
  };
  rules.fence = (tokens, idx) => {
    const token = tokens[idx]!;
    return code(token.content, md.utils.unescapeAll(token.info));
  };
  rules.code_block = (tokens, idx) => code(tokens[idx]!.content, '');
  const renderToken = md.renderer.renderToken.bind(md.renderer);
  md.renderer.renderToken = (tokens, idx, opts) => {
    const token = tokens[idx]!;
    if (token.type === 'bullet_list_open' && token.meta?.task) return '<ul data-type="taskList">';
    if (token.type === 'list_item_open' && token.meta && 'checked' in token.meta) {
      return `<li data-type="taskItem" data-checked="${token.meta.checked ? 'true' : 'false'}">`;
    }
    if (token.type === 'blockquote_open' && token.meta?.callout) {
      return `<div data-type="callout"${attr('data-callout', token.meta.callout)}>`;
    }
    if (token.type === 'blockquote_close' && token.meta?.callout) return '</div>';
    return renderToken(tokens, idx, opts);
  };
  return md;
}
