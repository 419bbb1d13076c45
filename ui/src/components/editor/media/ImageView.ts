// Images and videos in a note: loaded near the viewport, resized from their
// right edge, collapsed, and shown with the deleted notice when their file is gone.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';

import { playMediaFrom } from '@/host';
import { mediaCollapseKey } from '@/lib/editor';
import { resizeBounds, resizeStart, resizedWidth } from '@/lib/editor/mediaSize';
import { PLAYBACK_RATES } from '@/lib/editor/timestamps';

import { watchNearViewport } from '../nearViewport';
import { isCollapsed, setCollapsed } from './collapse';
import { menuButton } from './menu';
import type { MenuAction } from './menu';
import {
  copyText,
  deletedText,
  el,
  isRemote,
  openExternal,
  revealInFolder,
  shownSource,
  showFullscreen,
} from './shared';

export interface MediaViewContext {
  editor: Editor;
  noteId: () => string | undefined;
  /** Called when a video's player is ready, to seek it from timestamp links. */
  registerPlayer?: (view: MediaView) => () => void;
  playerKeys?: (view: MediaView, event: KeyboardEvent) => boolean;
}

/** The playback rates a video offers, beside its player. */
function rateSelect(video: HTMLVideoElement): HTMLSelectElement {
  const select = el('select', 'media-rate');
  select.setAttribute('aria-label', 'Playback rate');
  for (const rate of PLAYBACK_RATES) {
    const option = el('option', undefined, `${rate}×`);
    option.value = String(rate);
    option.selected = rate === 1;
    select.append(option);
  }
  select.addEventListener('change', () => {
    video.playbackRate = Number(select.value);
  });
  return select;
}

export class MediaView implements NodeView {
  dom: HTMLElement;
  private body: HTMLElement;
  private media: HTMLImageElement | HTMLVideoElement | null = null;
  private stopWatching: () => void = () => undefined;
  private unregister: () => void = () => undefined;
  /** The element given its address, and what gives that address back. */
  private sourced: HTMLElement | null = null;
  private releaseSource: () => void = () => undefined;
  private near = false;
  private resizing = false;

  constructor(
    public node: PMNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private context: MediaViewContext,
  ) {
    const kind = node.type.name;
    this.dom = el('div', `media-node media-${kind}`);
    this.dom.dataset.type = kind;
    this.dom.contentEditable = 'false';
    this.body = el('div', 'media-body');
    this.dom.append(this.body);
    this.render();
    this.stopWatching = watchNearViewport(
      this.dom,
      'media',
      (near) => {
        if (near && !this.near) {
          this.near = true;
          this.load();
        }
      },
      { once: true },
    );
  }

  get kind(): 'image' | 'video' {
    return this.node.type.name === 'video' ? 'video' : 'image';
  }

  get video(): HTMLVideoElement | null {
    return this.media instanceof HTMLVideoElement ? this.media : null;
  }

  /** The names a timestamp link may give this video by. */
  get names(): string[] {
    const source = shownSource(this.node.attrs.src as string);
    return [this.node.attrs.title as string, source.attachment ?? '', source.name].filter(Boolean);
  }

  /** Where the node stands in the document, while it is shown. */
  position(): number | undefined {
    return this.getPos();
  }

  private key(): string {
    return mediaCollapseKey(this.kind, this.node.attrs, this.getPos());
  }

  private render(): void {
    const source = shownSource(this.node.attrs.src as string);
    const collapsed = isCollapsed(this.context.noteId(), this.key());
    this.dom.classList.toggle('is-collapsed', collapsed);
    this.unregister();
    this.unregister = () => undefined;
    this.releaseSource();
    this.releaseSource = () => undefined;
    if (collapsed) {
      const bar = el(
        'button',
        'media-collapsed',
        `${this.kind === 'video' ? 'Video' : 'Image'}: ${source.name}`,
      );
      bar.type = 'button';
      bar.addEventListener('click', () => this.toggleCollapsed(false));
      this.body.replaceChildren(bar, this.menu());
      this.media = null;
      return;
    }
    const media = this.kind === 'video' ? el('video', 'media-element') : el('img', 'media-element');
    if (media instanceof HTMLVideoElement) {
      media.controls = true;
      media.preload = 'metadata';
      media.tabIndex = 0;
      media.addEventListener('keydown', (event) => {
        if (this.context.playerKeys?.(this, event)) {
          event.preventDefault();
          event.stopPropagation();
        }
      });
    } else {
      media.alt = (this.node.attrs.alt as string | null) ?? '';
      media.draggable = false;
      if (this.node.attrs.title) media.title = this.node.attrs.title as string;
    }
    media.addEventListener('error', () => void this.checkMissing(media, source.url, source.name));
    const width = this.node.attrs.width as number | null;
    if (width) media.style.width = `${width}px`;
    this.media = media;
    const handle = el('span', 'media-resize-handle');
    handle.setAttribute('aria-label', 'Resize');
    handle.addEventListener('pointerdown', (event) => this.startResize(event));
    this.body.replaceChildren(media, handle, this.menu());
    if (media instanceof HTMLVideoElement) this.body.append(rateSelect(media));
    if (this.near) this.load();
    if (media instanceof HTMLVideoElement && this.context.registerPlayer) {
      this.unregister = this.context.registerPlayer(this);
    }
  }

  private load(): void {
    const media = this.media;
    if (!media || this.sourced === media) return;
    const { url } = shownSource(this.node.attrs.src as string);
    if (!url) return;
    this.sourced = media;
    if (media instanceof HTMLVideoElement) this.releaseSource = playMediaFrom(media, url);
    else media.src = url;
  }

  /** A file that will not show is either gone or unreadable; only a gone one gets the notice. */
  private async checkMissing(media: HTMLElement, url: string, name: string): Promise<void> {
    if (isRemote(this.node.attrs.src as string)) return;
    let missing = true;
    try {
      missing = (await fetch(url, { method: 'HEAD' })).status === 404;
    } catch {
      // An address the page cannot ask about reads as gone.
    }
    if (!missing || this.media !== media) return;
    const text = el('div', 'media-missing', deletedText(name));
    text.setAttribute('role', 'note');
    this.body.replaceChildren(text, this.menu());
    this.media = null;
  }

  private toggleCollapsed(collapsed: boolean): void {
    setCollapsed(this.context.noteId(), [this.key()], collapsed);
    this.render();
  }

  private menu(): HTMLElement {
    const label = this.kind === 'video' ? 'Video' : 'Image';
    return menuButton(`${label} menu`, () => this.actions());
  }

  private actions(): MenuAction[] {
    const src = (this.node.attrs.src as string | null) ?? '';
    const source = shownSource(src);
    const at = () => this.getPos();
    const collapsed = isCollapsed(this.context.noteId(), this.key());
    const actions: MenuAction[] = [
      {
        label: 'Copy Path',
        run: () => void copyText(source.path ?? src, 'Path copied to clipboard'),
      },
    ];
    if (source.path) {
      actions.push({ label: 'Reveal in File System', run: () => revealInFolder(source.path) });
    }
    actions.push({
      label: 'Create Media Stack',
      run: () => {
        const pos = at();
        if (pos !== undefined) this.commands().createMediaStackFromMedia(pos);
      },
    });
    if (this.node.attrs.width) {
      actions.push({ label: 'Reset to Original Size', run: () => this.setWidth(null) });
    }
    actions.push({
      label: collapsed ? `Expand ${this.kind}` : `Collapse ${this.kind}`,
      run: () => this.toggleCollapsed(!collapsed),
    });
    if (isRemote(src)) actions.push({ label: 'Open in Browser', run: () => openExternal(src) });
    actions.push({
      label: 'View Fullscreen',
      run: () => {
        if (this.kind === 'video') {
          const copy = el('video');
          copy.controls = true;
          showFullscreen(copy, playMediaFrom(copy, source.url));
        } else {
          const copy = el('img');
          copy.src = source.url;
          showFullscreen(copy);
        }
      },
    });
    actions.push({
      label: this.kind === 'video' ? 'Remove Video' : 'Remove Image',
      run: () => {
        const pos = at();
        if (pos === undefined) return;
        this.view.dispatch(this.view.state.tr.delete(pos, pos + this.node.nodeSize));
      },
    });
    return actions;
  }

  private commands() {
    return this.context.editor.commands;
  }

  private setWidth(width: number | null): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, 'width', width));
  }

  private startResize(event: PointerEvent): void {
    const media = this.media;
    if (!media || !this.view.editable) return;
    event.preventDefault();
    event.stopPropagation();
    const cell = this.dom.closest('td, th') as HTMLElement | null;
    const measured = cell ? cell.clientWidth : this.view.dom.clientWidth;
    const bounds = resizeBounds(cell !== null, measured);
    const start = resizeStart(
      media.getBoundingClientRect().width,
      this.node.attrs.width as number | null,
    );
    const originX = event.clientX;
    let width = start;
    this.resizing = true;
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture?.(event.pointerId);
    const move = (moved: PointerEvent) => {
      width = resizedWidth(start, moved.clientX - originX, bounds);
      media.style.width = `${width}px`;
      this.dom.dataset.resizing = String(width);
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
      this.resizing = false;
      delete this.dom.dataset.resizing;
      // Stored only on release: a drag makes one change to undo.
      this.setWidth(width);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    const old = this.node;
    this.node = node;
    if (old.attrs.src !== node.attrs.src || old.attrs.alt !== node.attrs.alt) {
      this.render();
    } else if (this.media && !this.resizing) {
      const width = node.attrs.width as number | null;
      this.media.style.width = width ? `${width}px` : '';
    }
    return true;
  }

  /** Collapses or expands at once, for "collapse all media". */
  refresh(): void {
    this.render();
  }

  stopEvent(event: Event): boolean {
    const target = event.target as HTMLElement | null;
    if (!target) return false;
    if (target.closest('.media-resize-handle, .media-menu-button, .media-collapsed, .media-rate')) {
      return true;
    }
    // The video's own controls and keys stay with the player.
    return target instanceof HTMLVideoElement && !event.type.startsWith('drag');
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.stopWatching();
    this.unregister();
    this.releaseSource();
  }
}
