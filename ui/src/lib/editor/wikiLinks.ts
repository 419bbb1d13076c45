// Editing wiki links: a typed "[[text]]" becomes a link, and a link turns back
// into its text (Backspace right after it, or Alt+click) to be edited again.
import { Extension, InputRule } from '@tiptap/core';

import { parseLinkText, typedNoteNameValid } from '@/lib/links';

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    wikiLinks: {
      /** Replaces the link at `pos` by "[[" + its title, the cursor at the end. */
      unlinkWikiLink: (pos: number) => ReturnType;
      /** Inserts a link to `title` and a blank after it. */
      insertWikiLink: (title: string, range?: { from: number; to: number }) => ReturnType;
    };
  }
}

/** A link typed in full is taken when it names a note by valid names and any "#" has a heading. */
export function typedLinkValid(text: string): boolean {
  const { note, anchor } = parseLinkText(text);
  if (anchor !== null && anchor.trim() === '') return false;
  return typedNoteNameValid(note);
}

export interface WikiLinksStorage {
  /** Titles of links just inserted, which draw in full at once. */
  eager: Set<string>;
}

export const WikiLinks = Extension.create<object, WikiLinksStorage>({
  name: 'wikiLinks',

  addStorage: () => ({ eager: new Set() }),

  addCommands() {
    return {
      unlinkWikiLink:
        (pos) =>
        ({ state, tr, dispatch }) => {
          const node = state.doc.nodeAt(pos);
          if (node?.type.name !== 'doc-link') return false;
          if (dispatch) {
            tr.insertText(`[[${node.attrs.title as string}`, pos, pos + node.nodeSize);
          }
          return true;
        },
      insertWikiLink:
        (title, range) =>
        ({ state, tr, dispatch }) => {
          const type = state.schema.nodes['doc-link'];
          if (!type) return false;
          if (dispatch) {
            this.storage.eager.add(title);
            const { from, to } = range ?? state.selection;
            tr.replaceWith(from, to, [type.create({ title }), state.schema.text(' ')]);
          }
          return true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      Backspace: () => {
        const { selection } = this.editor.state;
        if (!selection.empty) return false;
        const before = selection.$from.nodeBefore;
        if (before?.type.name !== 'doc-link') return false;
        return this.editor.commands.unlinkWikiLink(selection.from - before.nodeSize);
      },
    };
  },

  addInputRules() {
    const type = this.editor.schema.nodes['doc-link'];
    if (!type) return [];
    return [
      new InputRule({
        find: /\[\[([^[\]\n]+)\]\]$/,
        handler: ({ state, range, match }) => {
          const title = match[1]!.trim();
          if (!typedLinkValid(title)) return null;
          this.storage.eager.add(title);
          state.tr.replaceWith(range.from, range.to, [
            type.create({ title }),
            state.schema.text(' '),
          ]);
          return undefined;
        },
      }),
    ];
  },
});
