// How a wiki link draws in the editor: its display name, its state (a note,
// a folder, a note still to create) and what a click or a key on it does.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView, NodeView } from '@tiptap/pm/view';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import tippy from 'tippy.js';
import type { Instance } from 'tippy.js';

import { Icon } from '@/components/icons';
import type { WikiLinksStorage } from '@/lib/editor/wikiLinks';

import { watchNearViewport } from './nearViewport';
import type { FolderIcon, WikiLinkContext } from './wikiLinkContext';

export const LINK_DESTINATION = 'Link destination';
export const LINK_CREATE_HINT = 'Linked Note does not exist. Click to create it.';
export const cannotCreate = (reason: string) => `Cannot create note: ${reason}`;
export const LINK_TOOLTIP_TEST_ID = 'doc-link-tooltip';
const TOOLTIP_DELAY_MS = 300;

/** The tooltip's rows: a label row is drawn small above the value it names. */
type TooltipRow = { text: string; label?: boolean };

function tooltipElement(rows: readonly TooltipRow[]): HTMLElement {
  const box = document.createElement('div');
  box.dataset.testid = LINK_TOOLTIP_TEST_ID;
  box.className =
    'max-w-sm rounded border border-border bg-surface-raised px-2 py-1 text-xs text-fg shadow';
  for (const row of rows) {
    const line = document.createElement('div');
    line.textContent = row.text;
    line.className = row.label ? 'opacity-60' : 'mb-0.5 break-all font-medium last:mb-0';
    box.append(line);
  }
  return box;
}

class DocLinkView implements NodeView {
  readonly dom: HTMLElement;
  private near = false;
  private tip: Instance | null = null;
  /** The folder's icon, drawn by the shared icon component while the link names a folder. */
  private icon: { host: HTMLElement; root: Root } | null = null;
  private readonly stops: (() => void)[] = [];

  constructor(
    private node: PMNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
    private readonly editor: Editor,
    private readonly context: WikiLinkContext,
  ) {
    const dom = document.createElement('span');
    dom.dataset.type = 'doc-link';
    dom.contentEditable = 'false';
    dom.tabIndex = 0;
    this.dom = dom;
    const title = this.title();
    const eager = (editor.storage as unknown as { wikiLinks?: WikiLinksStorage }).wikiLinks?.eager;
    if (eager?.delete(title)) this.near = true;
    this.stops.push(context.subscribe(() => this.render()));
    if (!this.near) {
      this.stops.push(
        watchNearViewport(
          dom,
          'link',
          (near) => {
            if (!near || this.near) return;
            this.near = true;
            this.render();
          },
          { once: true },
        ),
      );
    }
    dom.addEventListener('mousedown', (event) => {
      if (event.button === 0) event.preventDefault();
    });
    dom.addEventListener('click', (event) => {
      event.preventDefault();
      this.activate(event.altKey);
    });
    dom.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      this.activate(false);
    });
    this.render();
  }

  private title(): string {
    return String(this.node.attrs.title ?? '');
  }

  private render(): void {
    const dom = this.dom;
    const title = this.title();
    dom.dataset.title = title;
    if (!this.near || !this.context.loaded) {
      dom.className = 'doc-link is-pending';
      this.setIcon(null);
      dom.textContent = title;
      delete dom.dataset.linkState;
      this.setTooltip(null);
      return;
    }
    const shown = this.context.show(title);
    this.setIcon(shown.kind === 'folder' ? this.context.folderIcon(shown.id) : null);
    if (this.icon) dom.replaceChildren(this.icon.host, shown.text);
    else dom.textContent = shown.text;
    dom.dataset.linkState = shown.kind;
    dom.className = `doc-link is-${shown.kind}`;
    if (shown.kind === 'note') {
      const rows: TooltipRow[] = [{ text: LINK_DESTINATION, label: true }, { text: shown.id }];
      if (shown.anchor) rows.push({ text: 'Heading', label: true }, { text: shown.anchor });
      this.setTooltip(rows);
      dom.setAttribute('role', 'link');
      dom.tabIndex = 0;
    } else if (shown.kind === 'folder') {
      this.setTooltip([{ text: shown.id }]);
      dom.removeAttribute('role');
      dom.tabIndex = -1;
    } else {
      this.setTooltip([{ text: shown.reason ? cannotCreate(shown.reason) : LINK_CREATE_HINT }]);
      dom.setAttribute('role', 'link');
      dom.tabIndex = 0;
    }
  }

  private setIcon(icon: FolderIcon | null): void {
    if (!icon) {
      // Unmounted after this render: React may not unmount a root while it renders.
      const old = this.icon;
      this.icon = null;
      if (old) queueMicrotask(() => old.root.unmount());
      return;
    }
    if (!this.icon) {
      const host = document.createElement('span');
      host.className = 'doc-link-icon';
      this.icon = { host, root: createRoot(host) };
    }
    this.icon.root.render(createElement(Icon, { name: icon.icon, color: icon.color, size: 14 }));
  }

  /** Made once the link draws in full; its rows follow what the link shows. */
  private setTooltip(rows: readonly TooltipRow[] | null): void {
    if (!rows) {
      this.tip?.destroy();
      this.tip = null;
      return;
    }
    const content = tooltipElement(rows);
    if (this.tip) {
      this.tip.setContent(content);
      return;
    }
    this.tip = tippy(this.dom, {
      content,
      appendTo: () => document.body,
      placement: 'top',
      delay: [TOOLTIP_DELAY_MS, 0],
      duration: 0,
      offset: [0, 6],
      aria: { content: 'describedby', expanded: false },
    });
  }

  private activate(alt: boolean): void {
    const pos = this.getPos();
    if (alt) {
      if (this.editor.isEditable && pos !== undefined) {
        this.editor.chain().focus().unlinkWikiLink(pos).run();
      }
      return;
    }
    const title = this.title();
    const shown = this.context.show(title);
    // Without a side preview to show it in, a plain click opens the tab as Ctrl+click does.
    if (shown.kind === 'note') void this.context.open(shown.id, shown.anchor);
    else if (shown.kind === 'missing') void this.context.create(title);
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    const changed = node.attrs.title !== this.node.attrs.title;
    this.node = node;
    if (changed) this.render();
    return true;
  }

  stopEvent(event: Event): boolean {
    return event.type === 'mousedown' || event.type === 'click' || event.type === 'keydown';
  }

  ignoreMutation(): boolean {
    return true;
  }

  destroy(): void {
    for (const stop of this.stops) stop();
    this.tip?.destroy();
    this.tip = null;
    this.setIcon(null);
    void this.view;
  }
}

const viewsKey = new PluginKey('vellaris-doc-link-views');

/** Draws the editor's wiki links from `context`. */
export const DocLinkViews = Extension.create<{ context: WikiLinkContext | null }>({
  name: 'docLinkViews',
  addOptions: () => ({ context: null }),
  addProseMirrorPlugins() {
    const { context } = this.options;
    const editor = this.editor;
    if (!context) return [];
    return [
      new Plugin({
        key: viewsKey,
        props: {
          nodeViews: {
            'doc-link': (node, view, getPos) =>
              new DocLinkView(node, view, getPos, editor, context),
          },
        },
      }),
    ];
  },
});
