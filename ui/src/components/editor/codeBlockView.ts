// A code block as shown: a header with its language, collapse and copy, the
// code itself, and for Mermaid the diagram with its code and preview views.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view';

import { editorStates } from '@/lib/content';
import { FAR_ATTRIBUTE } from '@/lib/editor/codeHighlight';
import { codeBlockCollapseKey } from '@/lib/editor/collapseKeys';
import { loadHighlighter } from '@/lib/editor/highlighter';
import { MERMAID_EMPTY, renderDiagram } from '@/lib/editor/mermaidRender';
import { notice } from '@/lib/notices';

import { copyText } from './copyRich';
import { downloadDiagram, openDiagramFullscreen } from './diagramView';
import { el, openMenu } from './blockMenus';
import { watchNearViewport, whenScrollRests } from './nearViewport';

export const LANGUAGE_LIST_LIMIT = 50;

const isDark = () => document.documentElement.getAttribute('theme-type') !== 'light';

function lineCount(text: string): number {
  return text ? text.split('\n').length : 0;
}

export class CodeBlockView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly pre: HTMLElement;
  private readonly languageButton: HTMLButtonElement;
  private readonly summary: HTMLElement;
  private readonly preview: HTMLElement;
  /** A diagram's buttons, made when the block first shows a diagram. */
  private diagramTools: HTMLElement | null = null;
  private collapsed = false;
  private near = false;
  private mermaidMode: 'code' | 'preview' = 'preview';
  /** The text and theme the diagram shows, so that it is drawn again only when either changes. */
  private drawn: { text: string; dark: boolean } | null = null;
  private svg: string | null = null;
  private stopWatching: () => void = () => undefined;
  /** What the watch measures: a diagram's distance, or a code block's until it is highlighted. */
  private watching: 'mermaid' | 'codeBlock' | null = null;
  private cancelDraw: () => void = () => undefined;
  /** Draws a diagram again in the other theme; watched once the block has been a diagram. */
  private themeObserver: MutationObserver | null = null;
  private destroyed = false;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = el('div', { class: 'vellaris-code-block', 'data-type': 'code-block' });
    this.dom.setAttribute(FAR_ATTRIBUTE, '');
    const header = el('div', { class: 'code-block-header', contenteditable: 'false' });
    this.languageButton = el('button', {
      type: 'button',
      class: 'code-block-language',
      'aria-label': 'Select language',
      title: 'Select language',
    });
    this.languageButton.addEventListener('click', () => this.chooseLanguage());
    const collapse = el('button', {
      type: 'button',
      'aria-label': 'Collapse code block',
      title: 'Collapse code block',
    });
    collapse.textContent = '▾';
    collapse.addEventListener('click', () => this.setCollapsed(!this.collapsed, true));
    const copy = el('button', {
      type: 'button',
      'aria-label': 'Copy to clipboard',
      title: 'Copy to clipboard',
    });
    copy.textContent = 'Copy';
    copy.addEventListener('click', () => {
      if (copyText(this.node.textContent)) notice.success('Copied to clipboard');
    });
    header.append(this.languageButton, collapse, copy);
    this.pre = el('pre');
    this.contentDOM = el('code');
    this.pre.append(this.contentDOM);
    this.summary = el('div', { class: 'code-block-summary', contenteditable: 'false' });
    this.summary.addEventListener('click', () => this.setCollapsed(false, true));
    this.preview = el('div', { class: 'code-block-preview', contenteditable: 'false' });
    this.dom.append(header, this.pre, this.summary, this.preview);
    const noteId = this.noteId();
    const key = codeBlockCollapseKey(this.language(), node.textContent, getPos());
    this.setCollapsed(
      Boolean(noteId && editorStates.get(noteId)?.collapsedCodeblocks.includes(key)),
      false,
    );
    this.render();
    this.watch();
  }

  /** A large note holds thousands of code blocks: only diagrams carry their tools and theme watch. */
  private showDiagramTools(shown: boolean): void {
    if (!shown && !this.diagramTools) return;
    if (!this.diagramTools) {
      this.diagramTools = el('span', { class: 'code-block-diagram-tools' });
      this.diagramTools.append(
        this.button('Code', () => this.setMermaidMode('code')),
        this.button('Preview', () => this.setMermaidMode('preview')),
        this.button('Download diagram', (button) =>
          openMenu(button, [
            { label: 'Download as SVG', run: () => this.download('svg') },
            { label: 'Download as PNG', run: () => this.download('png') },
          ]),
        ),
        this.button('View fullscreen', () => {
          if (this.svg) openDiagramFullscreen(this.svg);
        }),
      );
      this.languageButton.after(this.diagramTools);
      this.themeObserver = new MutationObserver(() => this.drawDiagram());
      this.themeObserver.observe(document.documentElement, { attributeFilter: ['theme-type'] });
    }
    this.diagramTools.hidden = !shown;
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    this.watch();
    this.drawDiagram();
    return true;
  }

  /**
   * A diagram is watched all along (it is drawn again only near the viewport);
   * a code block only until it first comes near, when it is highlighted for good.
   */
  private watch(): void {
    const kind = this.isMermaid() ? 'mermaid' : 'codeBlock';
    if (kind === this.watching) return;
    this.stopWatching();
    this.watching = kind;
    this.stopWatching = watchNearViewport(
      this.dom,
      kind,
      (near) => {
        this.near = near;
        if (near) this.dom.removeAttribute(FAR_ATTRIBUTE);
        this.drawDiagram();
      },
      { once: kind === 'codeBlock' },
    );
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return !this.contentDOM.contains(mutation.target) && mutation.type !== 'selection';
  }

  stopEvent(event: Event): boolean {
    const target = event.target as Node | null;
    return Boolean(target && !this.contentDOM.contains(target) && this.dom.contains(target));
  }

  destroy(): void {
    this.destroyed = true;
    this.cancelDraw();
    this.stopWatching();
    this.themeObserver?.disconnect();
  }

  private noteId(): string | undefined {
    const storage = this.editor.storage as Record<string, { noteId?: string } | undefined>;
    return storage.codeBlock?.noteId;
  }

  private language(): string {
    return String(this.node.attrs.language ?? 'plaintext');
  }

  private isMermaid(): boolean {
    return this.language().toLowerCase() === 'mermaid';
  }

  private button(label: string, run: (button: HTMLButtonElement) => void): HTMLButtonElement {
    const button = el('button', { type: 'button', title: label, 'aria-label': label });
    button.textContent = label;
    button.addEventListener('click', () => run(button));
    return button;
  }

  /** What the header shows, so that an update with the same language and lines writes nothing. */
  private shown: { language: string; lines: number } | null = null;

  private render(): void {
    const language = this.language();
    const lines = lineCount(this.node.textContent);
    // A block is updated each time its highlighting arrives: only real changes touch the page.
    if (this.shown?.language !== language || this.shown.lines !== lines) {
      this.shown = { language, lines };
      this.languageButton.textContent = language;
      this.summary.textContent = `${language} · ${lines} ${lines === 1 ? 'line' : 'lines'}`;
      const mermaid = this.isMermaid();
      this.dom.classList.toggle('is-mermaid', mermaid);
      this.showDiagramTools(mermaid);
    }
    this.layout();
  }

  private layout(): void {
    const mermaid = this.isMermaid();
    const failed = this.preview.hasAttribute('data-error');
    // The code stays in view while the diagram cannot be drawn, so it can be mended.
    const hide = (element: HTMLElement, hidden: boolean) => {
      if (element.hidden !== hidden) element.hidden = hidden;
    };
    hide(this.summary, !this.collapsed);
    hide(
      this.pre,
      this.collapsed || (mermaid && this.mermaidMode === 'preview' && !failed && Boolean(this.svg)),
    );
    hide(this.preview, this.collapsed || !mermaid || this.mermaidMode === 'code');
  }

  private setCollapsed(collapsed: boolean, remember: boolean): void {
    this.collapsed = collapsed;
    this.dom.classList.toggle('is-collapsed', collapsed);
    this.layout();
    const noteId = this.noteId();
    if (!remember || !noteId) return;
    const key = codeBlockCollapseKey(this.language(), this.node.textContent, this.getPos());
    const keys = editorStates.get(noteId)?.collapsedCodeblocks ?? [];
    editorStates.update(noteId, {
      collapsedCodeblocks: collapsed
        ? [...keys.filter((each) => each !== key), key]
        : keys.filter((each) => each !== key),
    });
  }

  private setMermaidMode(mode: 'code' | 'preview'): void {
    this.mermaidMode = mode;
    this.layout();
    this.drawDiagram();
  }

  private drawDiagram(): void {
    if (!this.isMermaid()) {
      this.cancelDraw();
      this.preview.replaceChildren();
      this.drawn = null;
      this.svg = null;
      return;
    }
    if (!this.near) return;
    if (this.drawn?.text === this.node.textContent && this.drawn.dark === isDark()) return;
    // Drawing takes a while: it waits until scrolling stops.
    this.cancelDraw();
    this.cancelDraw = whenScrollRests(() => {
      this.cancelDraw = () => undefined;
      this.drawNow();
    });
  }

  private drawNow(): void {
    if (!this.isMermaid() || !this.near) return;
    const text = this.node.textContent;
    const dark = isDark();
    if (this.drawn?.text === text && this.drawn.dark === dark) return;
    this.drawn = { text, dark };
    if (!text.trim()) {
      this.svg = null;
      this.showPreviewError(MERMAID_EMPTY);
      return;
    }
    const wanted = () => !this.destroyed && this.drawn?.text === text && this.drawn.dark === dark;
    // Diagrams queued while scrolling resumed wait again until it stops.
    const ready = () =>
      new Promise<boolean>((resolve) => {
        whenScrollRests(() => resolve(wanted()));
      });
    renderDiagram(text, dark, ready)
      .then((result) => {
        if (this.drawn?.text !== text || this.drawn.dark !== dark) return;
        if ('svg' in result) {
          this.svg = result.svg;
          this.preview.removeAttribute('data-error');
          const figure = el('div', {
            class: 'code-block-diagram',
            'data-testid': 'mermaid-diagram',
          });
          figure.innerHTML = result.svg;
          this.preview.replaceChildren(figure);
        } else {
          this.svg = null;
          this.showPreviewError(result.error, result.message);
        }
        this.layout();
      })
      .catch(() => undefined);
  }

  private showPreviewError(title: string, message?: string): void {
    this.preview.setAttribute('data-error', '');
    const box = el('div', { class: 'code-block-diagram-error', role: 'status' });
    const heading = el('div', { class: 'font-medium' });
    heading.textContent = title;
    box.append(heading);
    if (message) {
      const detail = el('pre', { class: 'whitespace-pre-wrap text-xs' });
      detail.textContent = message;
      box.append(detail);
    }
    this.preview.replaceChildren(box);
    this.layout();
  }

  private download(kind: 'svg' | 'png'): void {
    if (!this.svg) return;
    downloadDiagram(this.svg, kind).catch((error: unknown) => {
      notice.error(error instanceof Error ? error.message : String(error));
    });
  }

  private chooseLanguage(): void {
    if (!this.editor.isEditable) return;
    const box = el('div', { class: 'code-block-language-list' });
    const search = el('input', { type: 'text', placeholder: 'Search…', 'aria-label': 'Search…' });
    const list = el('div', { role: 'listbox' });
    box.append(search, list);
    let languages: string[] = [];
    const fill = () => {
      const query = search.value.trim().toLowerCase();
      const matches = languages.filter((name) => name.includes(query));
      const items: HTMLElement[] = matches.slice(0, LANGUAGE_LIST_LIMIT).map((name) => {
        const item = el('button', { type: 'button', role: 'option' });
        item.textContent = name;
        item.addEventListener('click', () => {
          close();
          this.setLanguage(name);
        });
        return item;
      });
      if (!matches.length) {
        const none = el('div', { class: 'code-block-language-note' });
        none.textContent = 'No results found';
        items.push(none);
      } else if (matches.length > LANGUAGE_LIST_LIMIT) {
        const more = el('div', { class: 'code-block-language-note' });
        more.textContent = 'Refine search to see more results';
        items.push(more);
      }
      list.replaceChildren(...items);
    };
    search.addEventListener('input', fill);
    search.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') close();
      if (event.key === 'Enter')
        (list.querySelector('button') as HTMLButtonElement | null)?.click();
    });
    const close = openMenu(this.languageButton, [], box);
    loadHighlighter()
      .then((highlighter) => {
        languages = ['plaintext', 'mermaid', ...highlighter.languages()];
        fill();
      })
      .catch(() => {
        languages = ['plaintext', 'mermaid'];
        fill();
      });
    search.focus();
  }

  private setLanguage(language: string): void {
    const pos = this.getPos();
    if (pos === undefined) return;
    const { view } = this.editor;
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, language }));
    view.focus();
  }
}
