// How a wiki link draws in the editor: its display name, its state (a note,
// a folder, a note still to create) and what a click or a key on it does.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView, NodeView } from '@tiptap/pm/view';

import type { WikiLinksStorage } from '@/lib/editor/wikiLinks';

import { watchNearViewport } from './nearViewport';
import type { WikiLinkContext } from './wikiLinkContext';

export const LINK_DESTINATION = 'Link destination';
export const LINK_CREATE_HINT = 'Linked Note does not exist. Click to create it.';
export const cannotCreate = (reason: string) => `Cannot create note: ${reason}`;

class DocLinkView implements NodeView {
  readonly dom: HTMLElement;
  private near = false;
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
      dom.textContent = title;
      dom.removeAttribute('title');
      delete dom.dataset.linkState;
      return;
    }
    const shown = this.context.show(title);
    dom.textContent = shown.text;
    dom.dataset.linkState = shown.kind;
    dom.className = `doc-link is-${shown.kind}`;
    if (shown.kind === 'note') {
      const lines = [LINK_DESTINATION, shown.id];
      if (shown.anchor) lines.push('Heading', shown.anchor);
      dom.title = lines.join('\n');
      dom.setAttribute('role', 'link');
      dom.tabIndex = 0;
    } else if (shown.kind === 'folder') {
      dom.title = shown.id;
      dom.removeAttribute('role');
      dom.tabIndex = -1;
    } else {
      dom.title = shown.reason ? cannotCreate(shown.reason) : LINK_CREATE_HINT;
      dom.setAttribute('role', 'link');
      dom.tabIndex = 0;
    }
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
