// A media stack: one image or video at a time, with dots, arrows and the
// Left and Right keys; its items reorder by dragging their thumbnails, and
// files dropped on it are imported into it.
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorView, NodeView } from '@tiptap/pm/view';

import { playMediaFrom } from '@/host';
import type { MediaItem } from '@/lib/editor/forms';
import { STACK_HEIGHTS } from '@/lib/editor/mediaSize';
import type { StackSize } from '@/lib/editor/mediaSize';
import { defaultAttachments } from '@/lib/editor';
import { MAX_DROPPED_MEDIA_BYTES, attachmentName, mediaKindOf, storeMediaFile } from '@/lib/files';
import { notice } from '@/lib/notices';

import type { MediaViewContext } from './ImageView';
import { menuButton } from './menu';
import type { MenuAction } from './menu';
import { deletedText, el, shownSource } from './shared';

export const STACK_TEXTS = {
  empty: 'Empty media stack',
  confirmRemove: 'Remove this media stack and its media?',
  refused: 'Some files could not be added. Drop images or videos up to 25 MB each.',
  busy: 'Media is still importing. Drop the next files when it finishes.',
  someFailed: 'Some media could not be imported into the stack.',
  allFailed: 'Unable to import media into the stack.',
  changed: 'The note changed. Try dropping the media again.',
} as const;

const SIZE_LABELS: Record<StackSize, string> = { long: 'Long', medium: 'Medium', small: 'Small' };

export class StackView implements NodeView {
  dom: HTMLElement;
  private index = 0;
  private importing = false;
  private dragFrom: number | null = null;
  /** Gives back the address of the item shown. */
  private releaseShown: () => void = () => undefined;

  constructor(
    public node: PMNode,
    private view: EditorView,
    private getPos: () => number | undefined,
    private context: MediaViewContext,
  ) {
    this.dom = el('div', 'media-stack');
    this.dom.dataset.type = 'media-stack';
    this.dom.contentEditable = 'false';
    this.dom.tabIndex = 0;
    this.dom.addEventListener('keydown', (event) => {
      if (event.target !== this.dom) return;
      if (event.key === 'ArrowLeft') this.show(this.index - 1);
      else if (event.key === 'ArrowRight') this.show(this.index + 1);
      else return;
      event.preventDefault();
      event.stopPropagation();
    });
    this.dom.addEventListener('dragover', (event) => {
      if (event.dataTransfer?.types.includes('Files')) event.preventDefault();
    });
    this.dom.addEventListener('drop', (event) => {
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length === 0) return;
      event.preventDefault();
      event.stopPropagation();
      void this.importFiles(files);
    });
    this.render();
  }

  private get items(): MediaItem[] {
    return (this.node.attrs.items as MediaItem[] | null) ?? [];
  }

  private show(index: number): void {
    const count = this.items.length;
    if (count === 0) return;
    this.index = (index + count) % count;
    this.render();
  }

  private render(): void {
    this.releaseShown();
    this.releaseShown = () => undefined;
    const items = this.items;
    const size =
      (this.node.attrs.size as StackSize) in STACK_HEIGHTS
        ? (this.node.attrs.size as StackSize)
        : 'medium';
    this.dom.dataset.size = size;
    this.dom.style.setProperty('--stack-height', `${STACK_HEIGHTS[size]}px`);
    if (items.length === 0) {
      this.dom.replaceChildren(el('div', 'media-stack-empty', STACK_TEXTS.empty), this.menu());
      return;
    }
    this.index = Math.min(this.index, items.length - 1);
    const item = items[this.index]!;
    const frame = el('div', 'media-stack-frame');
    frame.append(this.element(item));
    const previous = el('button', 'media-stack-arrow is-previous', '‹');
    previous.type = 'button';
    previous.setAttribute('aria-label', 'Previous media');
    previous.addEventListener('click', () => this.show(this.index - 1));
    const next = el('button', 'media-stack-arrow is-next', '›');
    next.type = 'button';
    next.setAttribute('aria-label', 'Next media');
    next.addEventListener('click', () => this.show(this.index + 1));
    const dots = el('div', 'media-stack-dots');
    items.forEach((_, i) => {
      const dot = el('button', `media-stack-dot${i === this.index ? ' is-current' : ''}`);
      dot.type = 'button';
      dot.setAttribute('aria-label', `Show media ${i + 1}`);
      dot.addEventListener('click', () => this.show(i));
      dots.append(dot);
    });
    const strip = el('div', 'media-stack-strip');
    strip.setAttribute('aria-label', 'Drag to reorder');
    items.forEach((each, i) => strip.append(this.thumbnail(each, i)));
    this.dom.replaceChildren(frame, previous, next, dots, strip, this.menu());
  }

  private element(item: MediaItem): HTMLElement {
    const src = item.name !== null ? defaultAttachments.srcFor(item.name) : item.src;
    const source = shownSource(src);
    const media = item.kind === 'video' ? el('video') : el('img');
    media.className = 'media-stack-item';
    if (media instanceof HTMLVideoElement) {
      media.controls = true;
      this.releaseShown = playMediaFrom(media, source.url);
    } else {
      media.src = source.url;
      media.alt = item.alt;
    }
    media.addEventListener('error', () => {
      media.replaceWith(el('div', 'media-missing', deletedText(source.name)));
    });
    return media;
  }

  private thumbnail(item: MediaItem, index: number): HTMLElement {
    const thumb = el('div', 'media-stack-thumb');
    thumb.draggable = true;
    thumb.title = 'Drag to reorder';
    thumb.dataset.index = String(index);
    thumb.textContent = item.name ?? item.alt ?? String(index + 1);
    thumb.addEventListener('dragstart', (event) => {
      this.dragFrom = index;
      event.dataTransfer?.setData('application/x-vellaris-stack-item', String(index));
      if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
      event.stopPropagation();
    });
    thumb.addEventListener('dragover', (event) => {
      if (this.dragFrom === null) return;
      event.preventDefault();
      event.stopPropagation();
    });
    thumb.addEventListener('drop', (event) => {
      if (this.dragFrom === null) return;
      event.preventDefault();
      event.stopPropagation();
      this.move(this.dragFrom, index);
      this.dragFrom = null;
    });
    thumb.addEventListener('dragend', () => {
      this.dragFrom = null;
    });
    return thumb;
  }

  private move(from: number, to: number): void {
    const pos = this.getPos();
    if (pos === undefined || from === to) return;
    const items = [...this.items];
    const [moved] = items.splice(from, 1);
    if (!moved) return;
    items.splice(to, 0, moved);
    this.index = to;
    this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, 'items', items));
  }

  private menu(): HTMLElement {
    return menuButton('Media stack menu', () => this.actions());
  }

  private actions(): MenuAction[] {
    const commands = this.context.editor.commands;
    const at = (run: (pos: number) => void) => () => {
      const pos = this.getPos();
      if (pos !== undefined) run(pos);
    };
    const actions: MenuAction[] = [
      {
        label: 'Size',
        run: () => undefined,
        children: (Object.keys(SIZE_LABELS) as StackSize[]).map((size) => ({
          label: SIZE_LABELS[size],
          run: at((pos) =>
            this.view.dispatch(this.view.state.tr.setNodeAttribute(pos, 'size', size)),
          ),
        })),
      },
    ];
    if (this.items.length) {
      actions.push({
        label: 'Remove media',
        run: at((pos) => commands.removeMediaStackItem(pos, this.index)),
      });
    }
    actions.push(
      { label: 'Unstack', run: at((pos) => commands.unstackMediaStack(pos)) },
      {
        label: 'Remove Stack',
        run: at((pos) => {
          if (window.confirm(STACK_TEXTS.confirmRemove)) commands.removeMediaStack(pos);
        }),
      },
    );
    return actions;
  }

  /** Imports dropped files into `.attachments` and adds them to this stack. */
  async importFiles(files: File[]): Promise<void> {
    if (this.importing) {
      notice.warning(STACK_TEXTS.busy);
      return;
    }
    const accepted = files.filter(
      (file) => mediaKindOf(file.name) !== null && file.size <= MAX_DROPPED_MEDIA_BYTES,
    );
    if (accepted.length < files.length) notice.warning(STACK_TEXTS.refused);
    if (accepted.length === 0) return;
    const doc = this.view.state.doc;
    this.importing = true;
    const added: MediaItem[] = [];
    try {
      for (const file of accepted) {
        try {
          const entry = await storeMediaFile(file);
          const name = attachmentName(entry);
          const kind = mediaKindOf(name) ?? 'image';
          added.push({
            kind,
            src: defaultAttachments.srcFor(name),
            alt: kind === 'image' ? name : '',
            name,
            width: null,
          });
        } catch {
          // Counted below; the others still go in.
        }
      }
    } finally {
      this.importing = false;
    }
    if (added.length === 0) {
      notice.error(STACK_TEXTS.allFailed);
      return;
    }
    if (added.length < accepted.length) notice.error(STACK_TEXTS.someFailed);
    const pos = this.getPos();
    if (this.view.isDestroyed || !this.view.state.doc.eq(doc) || pos === undefined) {
      notice.warning(STACK_TEXTS.changed);
      return;
    }
    this.view.dispatch(
      this.view.state.tr.setNodeAttribute(pos, 'items', [...this.items, ...added]),
    );
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  stopEvent(event: Event): boolean {
    const target = event.target as HTMLElement | null;
    if (target?.closest('.media-stack-thumb')) return true;
    if (event.type.startsWith('drag') || event.type === 'drop') {
      return !!(event as DragEvent).dataTransfer?.types.includes('Files');
    }
    return !!target && target !== this.dom;
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    this.releaseShown();
  }
}
