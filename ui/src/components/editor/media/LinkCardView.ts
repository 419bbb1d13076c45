// Link cards and YouTube cards. A YouTube card plays through the product web
// service's bridge page when the application serves the interface and that
// service has an address; otherwise through the platform's privacy-enhanced
// embed. Only messages from the player's origin and frame are believed.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';

import { endpoint } from '@/lib/endpoints';
import type { LinkEmbedAttrs } from '@/lib/editor/forms';
import {
  YOUTUBE_THUMBNAIL,
  bridgeMessage,
  directMessage,
  isServedByApplication,
  readBridge,
  readDirectMessage,
  youtubePlayerAddress,
  youtubeVideoId,
} from '@/lib/editor/youtube';
import type { BridgeCommand, PlayerState, YoutubePlayerAddress } from '@/lib/editor/youtube';

import { watchNearViewport } from '../nearViewport';
import type { MediaViewContext } from './ImageView';
import { menuButton } from './menu';
import type { MenuAction } from './menu';
import { copyText, el, openExternal } from './shared';

/** The player of a YouTube card, as timestamp links and player keys drive it. */
export interface CardPlayer {
  readonly state: PlayerState;
  send(command: BridgeCommand): void;
}

export class LinkCardView implements NodeView, CardPlayer {
  dom: HTMLElement;
  state: PlayerState = { ready: false, currentTime: 0, duration: 0, playing: false };
  private frame: HTMLIFrameElement | null = null;
  private address: YoutubePlayerAddress | null = null;
  private stopWatching: () => void = () => undefined;
  private onMessage = (event: MessageEvent) => this.receive(event);
  private unregister: () => void = () => undefined;
  private queued: BridgeCommand[] = [];

  constructor(
    public node: PMNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private context: MediaViewContext & {
      registerCard?: (card: LinkCardView) => () => void;
    },
  ) {
    this.dom = el('div', 'link-card');
    this.dom.dataset.type = 'link-embed';
    this.dom.contentEditable = 'false';
    this.render();
  }

  get attrs(): LinkEmbedAttrs {
    return this.node.attrs as LinkEmbedAttrs;
  }

  get videoId(): string | null {
    return youtubeVideoId(this.attrs.embedUrl) ?? youtubeVideoId(this.attrs.url);
  }

  private render(): void {
    this.stopWatching();
    this.unregister();
    window.removeEventListener('message', this.onMessage);
    this.frame = null;
    const id = this.attrs.kind === 'youtube' ? this.videoId : null;
    this.dom.classList.toggle('is-youtube', id !== null);
    if (id) this.renderYoutube(id);
    else this.renderLink();
  }

  private renderLink(): void {
    const { url, title, description, image, domain } = this.attrs;
    const text = el('div', 'link-card-text');
    text.append(
      el('div', 'link-card-title', title || url),
      ...(description ? [el('div', 'link-card-description', description)] : []),
      el('div', 'link-card-url', url),
    );
    const side = el('div', 'link-card-image');
    if (image && /^https?:\/\//i.test(image)) {
      const img = el('img');
      img.src = image;
      img.alt = '';
      img.loading = 'lazy';
      img.addEventListener('error', () => img.replaceWith(this.letter(domain || url)));
      side.append(img);
    } else {
      side.append(this.letter(domain || url));
    }
    const card = el('a', 'link-card-body');
    // Only web addresses are followed; anything else stays a plain card.
    if (/^https?:\/\//i.test(url)) card.href = url;
    card.addEventListener('click', (event) => {
      event.preventDefault();
      openExternal(url);
    });
    card.append(text, side);
    this.dom.replaceChildren(
      card,
      menuButton('Link card menu', () => this.actions()),
    );
  }

  private letter(from: string): HTMLElement {
    const host = from.replace(/^https?:\/\//i, '').replace(/^www\./i, '');
    return el('span', 'link-card-letter', (host[0] ?? '?').toUpperCase());
  }

  private renderYoutube(id: string): void {
    const address = youtubePlayerAddress(id, {
      bridge: endpoint('product.videoEmbed'),
      servedByApplication: isServedByApplication(window.location.protocol),
      pageOrigin: window.location.origin,
    });
    this.address = address;
    const box = el('div', 'youtube-frame');
    box.dataset.player = address.kind;
    const thumb = el('img', 'youtube-thumbnail');
    thumb.src = this.attrs.image || YOUTUBE_THUMBNAIL(id);
    thumb.alt = '';
    box.append(thumb);
    this.dom.replaceChildren(
      box,
      menuButton('Link card menu', () => this.actions()),
    );
    this.stopWatching = watchNearViewport(
      this.dom,
      'media',
      (near) => {
        if (!near || this.frame) return;
        const frame = el('iframe');
        frame.src = address.src;
        frame.title = this.attrs.title || 'YouTube video';
        frame.allow = 'autoplay; encrypted-media; picture-in-picture; fullscreen';
        frame.referrerPolicy = 'strict-origin-when-cross-origin';
        frame.sandbox.add(
          'allow-scripts',
          'allow-same-origin',
          'allow-presentation',
          'allow-popups',
        );
        frame.tabIndex = 0;
        frame.addEventListener('load', () => {
          // The direct embed speaks only once it is told someone listens.
          if (address.kind === 'direct') {
            frame.contentWindow?.postMessage(
              JSON.stringify({ event: 'listening' }),
              address.origin,
            );
          }
        });
        this.frame = frame;
        box.replaceChildren(frame);
        window.addEventListener('message', this.onMessage);
        if (this.context.registerCard) this.unregister = this.context.registerCard(this);
      },
      { once: true },
    );
  }

  private receive(event: MessageEvent): void {
    const frame = this.frame?.contentWindow;
    const address = this.address;
    if (!frame || !address) return;
    const message =
      address.kind === 'bridge'
        ? readBridge(event, address.origin, frame)
        : readDirectMessage(event, frame);
    if (!message) return;
    this.state = {
      ready: message.ready ?? this.state.ready,
      currentTime: message.currentTime ?? this.state.currentTime,
      duration: message.duration ?? this.state.duration,
      playing: message.playing ?? this.state.playing,
    };
    if (this.state.ready && this.queued.length) {
      const queued = this.queued;
      this.queued = [];
      queued.forEach((command) => this.send(command));
    }
  }

  send(command: BridgeCommand): void {
    const frame = this.frame?.contentWindow;
    const address = this.address;
    if (!frame || !address || !this.state.ready) {
      this.queued.push(command);
      return;
    }
    frame.postMessage(
      address.kind === 'bridge' ? bridgeMessage(command) : directMessage(command),
      address.origin,
    );
  }

  private actions(): MenuAction[] {
    const { url, title } = this.attrs;
    const at = (run: (pos: number) => void) => () => {
      const pos = this.getPos();
      if (pos !== undefined) run(pos);
    };
    return [
      { label: 'Open link', run: () => openExternal(url) },
      {
        label: 'Convert to text link',
        run: at((pos) => {
          const { schema } = this.view.state;
          const link = schema.marks.link;
          const paragraph = schema.nodes.paragraph;
          if (!link || !paragraph) return;
          const text = schema.text(title || url, [link.create({ href: url })]);
          this.view.dispatch(
            this.view.state.tr.replaceWith(
              pos,
              pos + this.node.nodeSize,
              paragraph.create(null, text),
            ),
          );
        }),
      },
      { label: 'Copy link', run: () => void copyText(url, 'Link copied to clipboard') },
      {
        label: 'Delete',
        run: at((pos) =>
          this.view.dispatch(this.view.state.tr.delete(pos, pos + this.node.nodeSize)),
        ),
      },
    ];
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    const same = JSON.stringify(node.attrs) === JSON.stringify(this.node.attrs);
    this.node = node;
    if (!same) this.render();
    return true;
  }

  stopEvent(event: Event): boolean {
    const target = event.target as HTMLElement | null;
    return !!target?.closest('.media-menu-button, .link-card-body, iframe');
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.stopWatching();
    this.unregister();
    window.removeEventListener('message', this.onMessage);
  }
}
