// Code blocks, diagrams, math, callouts and tables as the note editor shows
// them: their node views, keys, menus and the math notice.
import { Extension } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import { NodeSelection, Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';

import { CodeHighlight } from '@/lib/editor/codeHighlight';
import { InlineMath } from '@/lib/editor/inlineMath';
import { notice } from '@/lib/notices';

import { CalloutView } from './calloutView';
import { CodeBlockView } from './codeBlockView';
import { MathBlockView } from './mathBlockView';
import { openTableMenu } from './tableMenu';

export const MATH_DISABLED = 'Math equations are disabled';
export const MATH_DISABLED_HINT =
  "Enable 'Render Math Equations' under Settings → Editor → Content Display.";

export interface MediaBlocksOptions {
  /** The "Render Math Equations" setting. */
  showMath: () => boolean;
  openSettings: () => void;
}

const INDENT = '    ';
const WHOLE_DISPLAY_MATH = /^\s*\$\$([\s\S]*?)\$\$\s*$/;
const mediaBlocksKey = new PluginKey('vellaris-media-blocks');
const mathViews = new WeakMap<Node, MathBlockView>();

function inCodeBlock(state: EditorState) {
  const { $from, $to } = state.selection;
  return $from.parent.type.name === 'codeBlock' && $from.sameParent($to) ? $from : null;
}

/** The start offsets (in the block) of the lines the selection touches. */
function selectedLineStarts(text: string, from: number, to: number): number[] {
  const starts: number[] = [];
  let start = text.lastIndexOf('\n', from - 1) + 1;
  for (;;) {
    starts.push(start);
    const next = text.indexOf('\n', start);
    if (next < 0 || next >= to) break;
    start = next + 1;
  }
  return starts;
}

function codeBlockKeys(editor: Editor) {
  const { schema } = editor.state;
  const paragraph = schema.nodes.paragraph!;
  const codeBlock = schema.nodes.codeBlock!;
  return {
    Tab: () => {
      if (!inCodeBlock(editor.state)) return false;
      editor.view.dispatch(editor.state.tr.insertText(INDENT).scrollIntoView());
      return true;
    },
    'Shift-Tab': () => {
      const $from = inCodeBlock(editor.state);
      if (!$from) return false;
      const { state } = editor;
      const start = $from.start();
      const text = $from.parent.textContent;
      const tr = state.tr;
      const starts = selectedLineStarts(
        text,
        state.selection.from - start,
        state.selection.to - start,
      );
      for (const line of starts.reverse()) {
        const blanks = /^ {0,4}/.exec(text.slice(line))?.[0].length ?? 0;
        if (blanks) tr.delete(start + line, start + line + blanks);
      }
      if (tr.docChanged) editor.view.dispatch(tr);
      return true;
    },
    'Mod-a': () => {
      const $from = inCodeBlock(editor.state);
      if (!$from) return false;
      const from = $from.start();
      const to = $from.end();
      // A second press, with the whole block already selected, selects the note.
      if (editor.state.selection.from === from && editor.state.selection.to === to) return false;
      editor.view.dispatch(
        editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)),
      );
      return true;
    },
    'Mod-Alt-c': () => {
      const { state } = editor;
      const $from = inCodeBlock(state);
      if ($from) return editor.commands.setNode('paragraph');
      const { from, to, empty } = state.selection;
      if (empty) return editor.commands.setNode('codeBlock', { language: 'plaintext' });
      const text = state.doc.textBetween(from, to, '\n', '\n');
      const node = codeBlock.create({ language: 'plaintext' }, text ? schema.text(text) : null);
      editor.view.dispatch(state.tr.replaceSelectionWith(node).scrollIntoView());
      return true;
    },
    Enter: () => {
      const $from = inCodeBlock(editor.state);
      if (!$from || !editor.state.selection.empty) return false;
      const text = $from.parent.textContent;
      // The third Enter at the end leaves the block, taking the two blank lines back.
      if ($from.parentOffset !== text.length || !text.endsWith('\n\n')) return false;
      const after = $from.after();
      const tr = editor.state.tr.delete($from.pos - 2, $from.pos);
      const at = tr.mapping.map(after);
      tr.insert(at, paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, at + 1));
      editor.view.dispatch(tr.scrollIntoView());
      return true;
    },
    ArrowDown: () => {
      const $from = inCodeBlock(editor.state);
      if (!$from || !editor.state.selection.empty) return false;
      if ($from.parentOffset !== $from.parent.content.size) return false;
      const after = $from.after();
      const next = editor.state.doc.resolve(after).nodeAfter;
      if (next?.isTextblock) return false;
      const tr = editor.state.tr.insert(after, paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, after + 1));
      editor.view.dispatch(tr.scrollIntoView());
      return true;
    },
    ArrowUp: () => {
      const $from = inCodeBlock(editor.state);
      if (!$from || !editor.state.selection.empty || $from.parentOffset !== 0) return false;
      if ($from.depth !== 1 || $from.index(0) !== 0) return false;
      const tr = editor.state.tr.insert(0, paragraph.create());
      tr.setSelection(TextSelection.create(tr.doc, 1));
      editor.view.dispatch(tr.scrollIntoView());
      return true;
    },
    Backspace: () => {
      const $from = inCodeBlock(editor.state);
      if (!$from || $from.parent.content.size > 0) return false;
      return editor.commands.setNode('paragraph');
    },
  };
}

export const MediaBlocks = Extension.create<MediaBlocksOptions>({
  name: 'vellarisMediaBlocks',
  // Before the editor's own Enter, Backspace and Ctrl+A, which would take these keys first.
  priority: 110,

  addOptions() {
    return { showMath: () => false, openSettings: () => undefined };
  },

  addExtensions() {
    return [CodeHighlight, InlineMath.configure({ enabled: () => this.options.showMath() })];
  },

  addKeyboardShortcuts() {
    const editor = this.editor;
    const codeKeys = codeBlockKeys(editor);
    return {
      ...codeKeys,
      'Mod-Shift-m': () => {
        if (!this.options.showMath()) {
          notice.info(MATH_DISABLED, {
            description: MATH_DISABLED_HINT,
            action: { label: 'Open Settings', run: () => this.options.openSettings() },
          });
          return true;
        }
        const type = editor.schema.nodes.mathBlock;
        if (!type || !editor.isEditable) return false;
        const { state } = editor;
        const tr = state.tr.replaceSelectionWith(type.create({ content: '' }));
        const near = tr.mapping.map(state.selection.from, -1);
        let at = -1;
        tr.doc.nodesBetween(
          Math.max(0, near - 2),
          Math.min(tr.doc.content.size, near + 2),
          (node, pos) => {
            if (at < 0 && node.type === type && !node.attrs.content) at = pos;
            return at < 0;
          },
        );
        if (at >= 0) tr.setSelection(NodeSelection.create(tr.doc, at));
        editor.view.dispatch(tr.scrollIntoView());
        // The new block's LaTeX opens at once.
        const dom = at >= 0 ? editor.view.nodeDOM(at) : null;
        if (dom) mathViews.get(dom)?.edit();
        return true;
      },
      Enter: () => {
        const { selection } = editor.state;
        if (!(selection instanceof NodeSelection) || selection.node.type.name !== 'mathBlock') {
          return codeKeys.Enter();
        }
        const dom = editor.view.nodeDOM(selection.from);
        const view = dom ? mathViews.get(dom) : undefined;
        if (!view) return false;
        view.edit();
        return true;
      },
    };
  },

  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      new Plugin({
        key: mediaBlocksKey,
        props: {
          nodeViews: {
            codeBlock: (node, _view, getPos) => new CodeBlockView(node, editor, getPos),
            mathBlock: (node, _view, getPos) => {
              const view = new MathBlockView(node, editor, getPos);
              mathViews.set(view.dom, view);
              return view;
            },
            callout: (node, _view, getPos) => new CalloutView(node, editor, getPos),
          },
          handlePaste: (view, event) => {
            const text = event.clipboardData?.getData('text/plain') ?? '';
            const html = event.clipboardData?.getData('text/html') ?? '';
            // A code editor marks its copies: they stay code, in the language it names.
            const fromCodeEditor = event.clipboardData?.getData('vscode-editor-data');
            const codeBlock = view.state.schema.nodes.codeBlock;
            if (fromCodeEditor && text && codeBlock) {
              if (inCodeBlock(view.state)) {
                view.dispatch(view.state.tr.insertText(text).scrollIntoView());
                return true;
              }
              let language = 'plaintext';
              try {
                const mode = (JSON.parse(fromCodeEditor) as { mode?: unknown }).mode;
                if (typeof mode === 'string' && mode) language = mode;
              } catch {
                // Unreadable marks leave the language plain.
              }
              const node = codeBlock.create({ language }, view.state.schema.text(text));
              view.dispatch(view.state.tr.replaceSelectionWith(node).scrollIntoView());
              return true;
            }
            const type = view.state.schema.nodes.mathBlock;
            const match = WHOLE_DISPLAY_MATH.exec(text);
            if (!type || !match || html || inCodeBlock(view.state)) return false;
            view.dispatch(
              view.state.tr
                .replaceSelectionWith(type.create({ content: (match[1] ?? '').trim() }))
                .scrollIntoView(),
            );
            return true;
          },
          handleDOMEvents: {
            contextmenu: (view, event) => {
              const found = view.posAtCoords({ left: event.clientX, top: event.clientY });
              if (!found) return false;
              const $pos = view.state.doc.resolve(found.pos);
              let inTable = false;
              for (let depth = $pos.depth; depth > 0; depth--) {
                if ($pos.node(depth).type.name === 'table') inTable = true;
              }
              if (!inTable) return false;
              view.dispatch(view.state.tr.setSelection(TextSelection.near($pos)));
              if (!openTableMenu(editor, event.clientX, event.clientY)) return false;
              event.preventDefault();
              return true;
            },
          },
        },
      }),
    ];
  },
});
