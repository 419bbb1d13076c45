// The caret after typed text. Chromium, when it is busy, sometimes inserts a
// typed character into an empty text block and leaves its own caret in front
// of it; the editor reads the text and that caret together, so the next keys
// land before the character ("/head" becomes "head/") and the slash menu never
// sees its "/". What a key types is noted on beforeinput; a transaction that
// inserted exactly that text where the caret stood, and left the caret before
// it, gets the caret after the text, where typing always leaves it.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { Transaction } from '@tiptap/pm/state';
import { ReplaceStep } from '@tiptap/pm/transform';

const typedCaretKey = new PluginKey('vellaris-typed-caret');

interface Typed {
  doc: PMNode;
  from: number;
  to: number;
  text: string;
}

/** True when `tr` is the one replacement of `typed.from`…`typed.to` by the typed text. */
function insertsTyped(tr: Transaction, typed: Typed): boolean {
  if (tr.steps.length !== 1) return false;
  const step = tr.steps[0];
  if (!(step instanceof ReplaceStep) || step.from !== typed.from || step.to !== typed.to) {
    return false;
  }
  const { content } = step.slice;
  return content.size === typed.text.length && content.textBetween(0, content.size) === typed.text;
}

export const TypedCaret = Extension.create({
  name: 'vellarisTypedCaret',

  addProseMirrorPlugins() {
    let typed: Typed | null = null;
    return [
      new Plugin({
        key: typedCaretKey,
        props: {
          handleDOMEvents: {
            beforeinput: (view, event) => {
              const { inputType, data, isComposing } = event;
              const { selection } = view.state;
              typed =
                inputType === 'insertText' &&
                data &&
                !isComposing &&
                !view.composing &&
                selection instanceof TextSelection
                  ? { doc: view.state.doc, from: selection.from, to: selection.to, text: data }
                  : null;
              return false;
            },
          },
        },
        appendTransaction: (transactions, oldState, state) => {
          const noted = typed;
          if (!noted || !transactions.some((tr) => tr.docChanged)) return null;
          typed = null;
          const [tr] = transactions;
          if (oldState.doc !== noted.doc || transactions.length !== 1 || !tr) return null;
          if (!insertsTyped(tr, noted)) return null;
          const end = noted.from + noted.text.length;
          const { selection } = state;
          if (!selection.empty || selection.head !== noted.from || end > state.doc.content.size) {
            return null;
          }
          if (state.doc.textBetween(noted.from, end) !== noted.text) return null;
          return state.tr.setSelection(TextSelection.create(state.doc, end));
        },
      }),
    ];
  },
});
