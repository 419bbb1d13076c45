// The note editor's behaviour beyond its document model: the placeholder of
// an empty note, Home and End within the text block, the trailing paragraph,
// and Tab kept inside the editor.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

import { CONTENT_UPDATE_META } from '@/lib/editor';

export const PLACEHOLDER = 'Press / for quick actions';

const placeholderKey = new PluginKey('vellaris-placeholder');
const trailingKey = new PluginKey('vellaris-trailing-paragraph');

export const NoteEditorExtras = Extension.create({
  name: 'vellarisNoteEditorExtras',
  // After every other key handler: Tab reaches this only when no command took it.
  priority: 1,

  addKeyboardShortcuts() {
    const toBlockEdge = (end: boolean, extend: boolean) => () => {
      const { selection } = this.editor.state;
      const $head = selection.$head;
      if (!$head.parent.isTextblock) return false;
      const target = end ? $head.end() : $head.start();
      const anchor = extend ? selection.anchor : target;
      return this.editor.commands.setTextSelection({ from: anchor, to: target });
    };
    return {
      Tab: () => true,
      'Shift-Tab': () => true,
      Home: toBlockEdge(false, false),
      End: toBlockEdge(true, false),
      'Shift-Home': toBlockEdge(false, true),
      'Shift-End': toBlockEdge(true, true),
    };
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: placeholderKey,
        props: {
          decorations: ({ doc }) => {
            const first = doc.firstChild;
            if (doc.childCount !== 1 || !first?.isTextblock || first.content.size > 0) return null;
            if (first.type.name !== 'paragraph') return null;
            return DecorationSet.create(doc, [
              Decoration.node(0, first.nodeSize, {
                class: 'is-editor-empty',
                'data-placeholder': PLACEHOLDER,
              }),
            ]);
          },
        },
      }),
      new Plugin({
        key: trailingKey,
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some((tr) => tr.docChanged)) return null;
          const last = state.doc.lastChild;
          const paragraph = state.schema.nodes.paragraph;
          if (!paragraph || !last || last.type === paragraph) return null;
          const tr = state.tr.insert(state.doc.content.size, paragraph.create());
          tr.setMeta('addToHistory', false);
          // A load's trailing paragraph is part of the load.
          if (transactions.some((each) => each.getMeta(CONTENT_UPDATE_META))) {
            tr.setMeta(CONTENT_UPDATE_META, true);
          }
          return tr;
        },
      }),
    ];
  },
});
