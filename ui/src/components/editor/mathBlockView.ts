// A math block drawn in display mode; double-click or Enter opens its LaTeX.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView } from '@tiptap/pm/view';

import { loadKatex, mathHtml } from '@/lib/editor/katexRender';

import { el } from './blockMenus';

export const MATH_EMPTY = 'Double-click to add math equation';
export const MATH_ERROR = 'Failed to render math';

/** Drawn formulas, parsed once: a note repeating one formula copies its nodes instead of parsing it again. */
const parsedMath = new Map<string, HTMLTemplateElement>();

function mathNodes(html: string): Node {
  let template = parsedMath.get(html);
  if (!template) {
    template = document.createElement('template');
    template.innerHTML = html;
    if (parsedMath.size > 200) parsedMath.clear();
    parsedMath.set(html, template);
  }
  return template.content.cloneNode(true);
}

export class MathBlockView implements NodeView {
  readonly dom: HTMLElement;
  private readonly output: HTMLElement;
  private field: HTMLTextAreaElement | null = null;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = el('div', { class: 'vellaris-math-block', 'data-type': 'math-block' });
    this.output = el('div', { class: 'math-block-output' });
    this.dom.append(this.output);
    this.dom.addEventListener('dblclick', (event) => {
      event.preventDefault();
      this.edit();
    });
    this.draw();
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    if (!this.field) this.draw();
    return true;
  }

  selectNode(): void {
    this.dom.classList.add('is-selected');
  }

  deselectNode(): void {
    this.dom.classList.remove('is-selected');
  }

  stopEvent(event: Event): boolean {
    return Boolean(this.field && this.field.contains(event.target as Node));
  }

  ignoreMutation(): boolean {
    return true;
  }

  /** Opens the LaTeX field; finishing stores the text, or removes the block when it is empty. */
  edit(): void {
    if (this.field || !this.editor.isEditable) return;
    const wrap = el('label', { class: 'math-block-editor' });
    const caption = el('span', { class: 'math-block-label' });
    caption.textContent = 'LaTeX';
    const field = el('textarea', { 'aria-label': 'LaTeX', placeholder: 'E = mc^2', rows: '3' });
    field.value = String(this.node.attrs.content ?? '');
    const hint = el('span', { class: 'math-block-hint' });
    hint.textContent = '⇧ Enter / Esc to finish';
    wrap.append(caption, field, hint);
    this.field = field;
    this.dom.append(wrap);
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      this.field = null;
      wrap.remove();
      this.store(field.value);
    };
    field.addEventListener('keydown', (event) => {
      if ((event.key === 'Enter' && event.shiftKey) || event.key === 'Escape') {
        event.preventDefault();
        finish();
        this.editor.commands.focus();
      }
    });
    field.addEventListener('blur', finish);
    field.focus();
  }

  private store(value: string): void {
    const pos = this.getPos();
    if (pos === undefined || this.editor.isDestroyed) return;
    const { view } = this.editor;
    const current = view.state.doc.nodeAt(pos);
    if (current !== this.node) {
      this.draw();
      return;
    }
    const content = value.trim();
    const tr = content
      ? view.state.tr.setNodeMarkup(pos, undefined, { ...this.node.attrs, content: value })
      : view.state.tr.delete(pos, pos + this.node.nodeSize);
    view.dispatch(tr);
    if (content) this.draw();
  }

  private draw(): void {
    const tex = String(this.node.attrs.content ?? '');
    this.output.classList.remove('is-empty', 'is-error');
    if (!tex.trim()) {
      this.output.classList.add('is-empty');
      this.output.textContent = MATH_EMPTY;
      return;
    }
    const html = mathHtml(tex, true);
    if (html === undefined) {
      this.output.textContent = tex;
      loadKatex()
        .then(() => {
          if (!this.field && String(this.node.attrs.content ?? '') === tex) this.draw();
        })
        .catch(() => undefined);
      return;
    }
    if (html === null) {
      this.output.classList.add('is-error');
      this.output.textContent = MATH_ERROR;
      return;
    }
    this.output.replaceChildren(mathNodes(html));
  }
}
