// A callout with its type's icon; the icon opens the five types and the
// command that takes the callout away and keeps what it holds.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view';

import { CALLOUT_TYPES } from '@/lib/editor/forms';

import { el, openMenu } from './blockMenus';

export const CALLOUT_LABELS: Record<(typeof CALLOUT_TYPES)[number], string> = {
  info: 'Info',
  warning: 'Warning',
  error: 'Error',
  success: 'Success',
  tip: 'Tip',
};

const ICONS: Record<string, string> = {
  info: 'ℹ',
  warning: '⚠',
  error: '⛔',
  success: '✔',
  tip: '💡',
};

export const REMOVE_CALLOUT = 'Remove callout';

/** Replaces the callout at `pos` by its content. */
export function unwrapCallout(editor: Editor, pos: number): boolean {
  const node = editor.state.doc.nodeAt(pos);
  if (node?.type.name !== 'callout') return false;
  editor.view.dispatch(editor.state.tr.replaceWith(pos, pos + node.nodeSize, node.content));
  return true;
}

export class CalloutView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly icon: HTMLButtonElement;

  constructor(
    private node: PMNode,
    private readonly editor: Editor,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = el('div', { 'data-type': 'callout', class: 'vellaris-callout' });
    this.icon = el('button', {
      type: 'button',
      class: 'callout-icon',
      contenteditable: 'false',
      'aria-label': 'Callout type',
    });
    this.icon.addEventListener('click', () => this.openTypes());
    this.contentDOM = el('div', { class: 'callout-content' });
    this.dom.append(this.icon, this.contentDOM);
    this.draw();
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.draw();
    return true;
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    return mutation.type !== 'selection' && !this.contentDOM.contains(mutation.target);
  }

  stopEvent(event: Event): boolean {
    return this.icon.contains(event.target as Node);
  }

  private draw(): void {
    const type = String(this.node.attrs.type);
    this.dom.setAttribute('data-callout', type);
    this.icon.textContent = ICONS[type] ?? ICONS.info!;
    this.icon.title = CALLOUT_LABELS[type as keyof typeof CALLOUT_LABELS] ?? 'Info';
  }

  private openTypes(): void {
    if (!this.editor.isEditable) return;
    openMenu(this.icon, [
      ...CALLOUT_TYPES.map((type) => ({
        label: CALLOUT_LABELS[type],
        run: () => {
          const pos = this.getPos();
          if (pos === undefined) return;
          this.editor.view.dispatch(
            this.editor.state.tr.setNodeMarkup(pos, undefined, { type, name: null }),
          );
        },
      })),
      {
        label: REMOVE_CALLOUT,
        run: () => {
          const pos = this.getPos();
          if (pos !== undefined) unwrapCallout(this.editor, pos);
        },
      },
    ]);
  }
}
