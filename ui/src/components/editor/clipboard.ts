// The note editor's clipboard: copies carry the selection's Markdown as their
// text, pasted text is read as Markdown, a fenced block pasted into code
// gives its code, and a pasted frontmatter block goes to the note's
// frontmatter instead of its body.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import { Fragment, Slice } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { CORE_SCHEMA, load } from 'js-yaml';

import { documentToMarkdown, markdownToDoc, normalizeClipboardMarkdown } from '@/lib/editor';

const FRONTMATTER = /^---\r?\n([\s\S]*?)\r?\n---(?:\r?\n|$)/;
const WHOLE_FENCE = /^```[^\n`]*\n([\s\S]*?)\n```\s*$/;

/**
 * Splits pasted text that opens with a frontmatter block whose YAML is a
 * non-empty mapping; anything else (YAML that does not parse included) is
 * not split.
 */
export function splitFrontmatterPaste(
  text: string,
): { data: Record<string, unknown>; rest: string } | null {
  const match = FRONTMATTER.exec(text);
  if (!match) return null;
  let data: unknown;
  try {
    data = load(match[1] ?? '', { schema: CORE_SCHEMA });
  } catch {
    return null;
  }
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  if (Object.keys(data).length === 0) return null;
  return { data: data as Record<string, unknown>, rest: text.slice(match[0].length) };
}

/** The code of text that is one whole fenced block, else null. */
export function fencedCode(text: string): string | null {
  return WHOLE_FENCE.exec(text.replace(/\r\n?/g, '\n'))?.[1] ?? null;
}

export interface ClipboardOptions {
  /** Swaps Ctrl+C and Ctrl+Shift+C. */
  invertShortcuts: () => boolean;
  /** A pasted frontmatter block's keys, for the note's frontmatter. */
  onFrontmatterPaste?: (data: Record<string, unknown>) => void;
}

/** The Markdown of a piece of the document. */
function sliceMarkdown(editor: Editor, slice: Slice): string {
  const doc = editor.schema.topNodeType.createAndFill(undefined, slice.content);
  if (!doc) return slice.content.textBetween(0, slice.content.size, '\n\n');
  return normalizeClipboardMarkdown(documentToMarkdown(editor, doc, false));
}

/** The selection's text alone, blocks apart by an empty line. */
function plainText(view: EditorView): string {
  const { from, to } = view.state.selection;
  return view.state.doc.textBetween(from, to, '\n\n', ' ');
}

function writeText(text: string): boolean {
  if (typeof navigator === 'undefined' || !navigator.clipboard) return false;
  navigator.clipboard.writeText(text).catch(() => undefined);
  return true;
}

/** Reads Markdown into a slice of the editor's schema. */
function markdownSlice(editor: Editor, markdown: string): Slice {
  const doc = markdownToDoc(editor, markdown);
  const single = doc.childCount === 1 && doc.firstChild?.type.name === 'paragraph';
  // A single paragraph goes in inline, joined with the paragraph pasted into.
  return single ? new Slice(Fragment.from(doc.firstChild), 1, 1) : new Slice(doc.content, 0, 0);
}

export const markdownClipboardKey = new PluginKey('markdownClipboard');

export const ClipboardEditor = Extension.create<ClipboardOptions>({
  name: 'clipboard-editor',

  addOptions() {
    return { invertShortcuts: () => false, onFrontmatterPaste: undefined };
  },

  addKeyboardShortcuts() {
    const copyPlain = () => {
      const { empty } = this.editor.state.selection;
      return !empty && writeText(plainText(this.editor.view));
    };
    return {
      'Mod-c': () => (this.options.invertShortcuts() ? copyPlain() : false),
      'Mod-Shift-c': () =>
        this.options.invertShortcuts() ? (document.execCommand('copy'), true) : copyPlain(),
      'Mod-Shift-v': () => {
        if (typeof navigator === 'undefined' || !navigator.clipboard) return false;
        const editor = this.editor;
        navigator.clipboard
          .readText()
          .then((text) => {
            if (!editor.isDestroyed && text) {
              editor.view.dispatch(
                editor.state.tr.replaceSelection(markdownSlice(editor, text)).scrollIntoView(),
              );
            }
          })
          .catch(() => undefined);
        return true;
      },
    };
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    const options = this.options;
    return [
      new Plugin({
        key: markdownClipboardKey,
        props: {
          clipboardTextSerializer: (slice) => {
            try {
              return sliceMarkdown(editor, slice);
            } catch {
              return slice.content.textBetween(0, slice.content.size, '\n\n');
            }
          },
          handlePaste: (view, event) => {
            const text = event.clipboardData?.getData('text/plain') ?? '';
            const html = event.clipboardData?.getData('text/html') ?? '';
            const { $from } = view.state.selection;
            if ($from.parent.type.spec.code) {
              // A fenced block gives only its code.
              const code = fencedCode(text);
              if (code === null) return false;
              view.dispatch(view.state.tr.insertText(code));
              return true;
            }
            const split = text ? splitFrontmatterPaste(text) : null;
            if (split) {
              if (split.rest.trim()) {
                view.dispatch(view.state.tr.replaceSelection(markdownSlice(editor, split.rest)));
              }
              options.onFrontmatterPaste?.(split.data);
              return true;
            }
            if (!text || html) return false;
            try {
              view.dispatch(
                view.state.tr.replaceSelection(markdownSlice(editor, text)).scrollIntoView(),
              );
              return true;
            } catch {
              return false;
            }
          },
        },
      }),
    ];
  },
});
