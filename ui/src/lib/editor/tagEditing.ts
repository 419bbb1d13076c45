// Inline tags in the editor: shown as tags, a click searches for them, and
// "#" offers the workspace's known tags.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import type { EditorState, Transaction } from '@tiptap/pm/state';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import Suggestion from '@tiptap/suggestion';
import type { SuggestionOptions } from '@tiptap/suggestion';

import { documentTags, findTags, tagCompletions, tagTextOf } from '@/lib/tags';

import { changedRanges } from './changedRanges';
import type { TagMatch } from '@/lib/tags';

export const TAG_SUGGESTION_KEY = new PluginKey('vellaris-tag-suggestion');
const tagDecorationsKey = new PluginKey<DecorationSet>('vellaris-tags');

export interface TagEditingOptions {
  onTagClick: (tag: string) => void;
  /** The workspace's known tags, in the order completion offers them. */
  knownTags: () => Promise<readonly string[]> | readonly string[];
  /** Draws the completion menu; without it "#" offers nothing. */
  render?: SuggestionOptions<string>['render'];
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    tags: {
      /** Inserts "#" + tag and a blank at the cursor. */
      insertTag: (tag: string) => ReturnType;
    };
  }
}

const tagDecoration = ({ tag, from, to }: TagMatch) =>
  Decoration.inline(from, to, { class: 'tag', 'data-tag': tag, spellcheck: 'false' });

function tagDecorations(state: { doc: PMNode }): DecorationSet {
  return DecorationSet.create(state.doc, documentTags(state.doc).map(tagDecoration));
}

/** The old tags moved along, with the text blocks the change touched read again. */
function updateTagDecorations(tr: Transaction, old: DecorationSet): DecorationSet {
  let set = old.map(tr.mapping, tr.doc);
  const size = tr.doc.content.size;
  for (const [from, to] of changedRanges(tr)) {
    tr.doc.nodesBetween(Math.max(0, from), Math.min(size, Math.max(from, to)), (node, pos) => {
      if (!node.isTextblock) return true;
      const end = pos + node.nodeSize;
      set = set.remove(set.find(pos, end));
      if (!node.type.spec.code) {
        const found = findTags(tagTextOf(node)).map((match) =>
          tagDecoration({ tag: match.tag, from: pos + 1 + match.from, to: pos + 1 + match.to }),
        );
        set = set.add(tr.doc, found);
      }
      return false;
    });
  }
  return set;
}

/** No tags, and no completion, in code. */
function allowsTag(state: EditorState, at: number): boolean {
  const $at = state.doc.resolve(at);
  if ($at.parent.type.spec.code) return false;
  const marks = state.doc.nodeAt(at)?.marks ?? $at.marks();
  return (
    !marks.some((mark) => mark.type.name === 'code' || mark.type.name === 'link') &&
    !$at.marks().some((mark) => mark.type.name === 'code')
  );
}

export const TagEditing = Extension.create<TagEditingOptions>({
  name: 'vellarisTags',
  // The completion takes Enter before the list items split.
  priority: 300,

  addOptions: () => ({ onTagClick: () => undefined, knownTags: () => [] }),

  addCommands() {
    return {
      insertTag:
        (tag) =>
        ({ commands }) =>
          commands.insertContent({ type: 'text', text: `#${tag} ` }),
    };
  },

  addProseMirrorPlugins() {
    const { options, editor } = this;
    const plugins: Plugin[] = [
      new Plugin<DecorationSet>({
        key: tagDecorationsKey,
        state: {
          init: (_config, state) => tagDecorations(state),
          apply: (tr, old) => (tr.docChanged ? updateTagDecorations(tr, old) : old),
        },
        props: {
          decorations: (state) => tagDecorationsKey.getState(state),
          handleDOMEvents: {
            click: (_view, event) => {
              const tag = (event.target as Element | null)?.closest?.('.tag[data-tag]');
              if (!tag || event.ctrlKey || event.metaKey || event.altKey) return false;
              options.onTagClick(tag.getAttribute('data-tag') ?? '');
              return false;
            },
          },
        },
      }),
    ];
    if (options.render) {
      plugins.push(
        Suggestion<string>({
          editor,
          pluginKey: TAG_SUGGESTION_KEY,
          char: '#',
          allowedPrefixes: [' ', '\u00a0', '\n'],
          allow: ({ state, range }) => allowsTag(state, range.from),
          items: async ({ query }) => tagCompletions(await options.knownTags(), query),
          command: ({ editor: target, range, props }) => {
            target
              .chain()
              .focus()
              .insertContentAt(range, { type: 'text', text: `#${props} ` })
              .run();
          },
          render: options.render,
        }),
      );
    }
    return plugins;
  },
});
