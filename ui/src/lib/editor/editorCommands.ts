// How the user commands the note editor by keyboard: shortcuts, block moves,
// typing rules (pairs, closing marks, highlights, colours, typography) and the
// in-note search.
import { Extension, InputRule, markInputRule, markPasteRule } from '@tiptap/core';
import type { Editor } from '@tiptap/core';
import type { MarkType, Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';
import { isInTable, moveTableColumn, moveTableRow, selectedRect } from '@tiptap/pm/tables';

import { duplicateBlocks, moveBlocks } from './blockMoves';
import { findReplacePlugin } from './findReplace';
import { COLORS } from './forms';
import { activeTypographyRules, typographyInputRules } from './typographyRules';
import type { TypographyRuleId } from './typographyRules';

export interface EditorCommandSettings {
  wrapSelectionWithPairs: boolean;
  enableColoredTextInputRules: boolean;
  defaultHighlightColor: string;
  /** The stored `editor.typography` setting. */
  typography: unknown;
}

export const DEFAULT_COMMAND_SETTINGS: EditorCommandSettings = {
  wrapSelectionWithPairs: true,
  enableColoredTextInputRules: true,
  defaultHighlightColor: 'purple',
  typography: undefined,
};

export interface EditorCommandsOptions {
  settings: () => EditorCommandSettings;
  /** Ctrl+F (replace false) and Ctrl+Alt+F (replace true), with the selected text. */
  onFind: (request: { replace: boolean; text: string }) => void;
  /** Ctrl+Shift+F: the global search with the selected text. */
  onGlobalSearch: (text: string) => void;
}

export const MERMAID_SAMPLE = [
  'graph TD',
  '    A[Start] --> B[Process]',
  '    B --> C[End]',
  '    B --> D[Alternative]',
  '    D --> C',
].join('\n');

const PAIRS: Record<string, string> = {
  '"': '"',
  "'": "'",
  '`': '`',
  '(': ')',
  '[': ']',
  '{': '}',
};

/** Tried in this order, so "**" wins over "*". */
const CLOSING_MARKS = [
  ['`', 'code'],
  ['**', 'bold'],
  ['__', 'italic'],
  ['==', 'highlight'],
  ['*', 'italic'],
  ['_', 'italic'],
] as const;

const codeTypingKey = new PluginKey<boolean>('vellaris-code-typing');
const pairsKey = new PluginKey('vellaris-wrap-pairs');

function inCode(state: EditorState, pos = state.selection.from): boolean {
  const $pos = state.doc.resolve(pos);
  if ($pos.parent.type.spec.code) return true;
  return $pos.marks().some((mark) => mark.type.spec.code);
}

/** Whether typing now would land inside (or at the end of) inline code. */
const codeAtCursor = (state: EditorState) =>
  (state.storedMarks ?? state.selection.$from.marks()).some((mark) => mark.type.name === 'code');

const selectedText = (state: EditorState) =>
  state.doc.textBetween(state.selection.from, state.selection.to, '\n');

function highlightColorOf(emoji: string | undefined): string | null {
  return COLORS.find((entry) => entry.emoji === emoji)?.color ?? null;
}

const EMOJI = COLORS.map((entry) => entry.emoji).join('|');

export function editorCommandsExtension() {
  return Extension.create<EditorCommandsOptions, { codeTyping: boolean }>({
    name: 'vellarisEditorCommands',
    priority: 200,

    addOptions: () => ({
      settings: () => DEFAULT_COMMAND_SETTINGS,
      onFind: () => undefined,
      onGlobalSearch: () => undefined,
    }),

    addInputRules() {
      const settings = () => this.options.settings();
      let stored: unknown = Symbol('unread');
      let active = new Set<TypographyRuleId>();
      const typographyActive = (id: TypographyRuleId) => {
        // The stored setting is turned into a list once per change, not per key.
        const current = settings().typography;
        if (current !== stored) {
          stored = current;
          active = new Set(activeTypographyRules(current));
        }
        return active.has(id);
      };
      const rules: InputRule[] = [];
      const { highlight, coloredText, underline } = this.editor.schema.marks;
      if (highlight) {
        rules.push(
          markInputRule({
            find: new RegExp(`(?:^|\\s)(==(${EMOJI})((?:[^=~])+)==)$`, 'u'),
            type: highlight,
            getAttributes: (match) => ({ color: highlightColorOf(match[2]) }),
          }),
        );
      }
      if (coloredText) {
        const rule = markInputRule({
          find: new RegExp(`(?:^|\\s)(~(${EMOJI})([^~]+)~)$`, 'u'),
          type: coloredText,
          getAttributes: (match) => ({ color: highlightColorOf(match[2]) }),
        });
        rules.push(
          new InputRule({
            find: rule.find,
            handler: (props) =>
              settings().enableColoredTextInputRules ? rule.handler(props) : null,
          }),
        );
      }
      if (underline) {
        rules.push(markInputRule({ find: /(?:^|\s)(~(?![~\s])([^~]+)~)$/, type: underline }));
      }
      for (const rule of typographyInputRules(typographyActive)) {
        rules.push(
          new InputRule({
            find: rule.find,
            // Typed over a selection, a pair character wraps it instead.
            handler: (props) => (props.state.selection.empty ? rule.handler(props) : null),
          }),
        );
      }
      return rules;
    },

    addPasteRules() {
      const { highlight } = this.editor.schema.marks;
      if (!highlight) return [];
      return [
        markPasteRule({
          find: new RegExp(`(?:^|\\s)(==(${EMOJI})((?:[^=~])+)==)`, 'gu'),
          type: highlight,
          getAttributes: (match) => ({ color: highlightColorOf(match[2]) }),
        }),
      ];
    },

    addProseMirrorPlugins() {
      const settings = () => this.options.settings();
      return [
        new Plugin<boolean>({
          key: codeTypingKey,
          state: {
            init: () => false,
            apply: (tr, value) => (tr.getMeta(codeTypingKey) as boolean | undefined) ?? value,
          },
          props: {
            handleTextInput(view, from, to, text) {
              const { state } = view;
              if (from !== to || state.selection.$from.parent.type.spec.code) return false;
              const code = state.schema.marks.code;
              if (!code) return false;
              const typing = codeTypingKey.getState(state);
              if (typing) {
                const marks = code.create().addToSet(state.selection.$from.marks());
                view.dispatch(state.tr.insert(from, state.schema.text(text, marks)));
                return true;
              }
              // Inline code is not extended by typing at its end.
              const $from = state.selection.$from;
              const after = $from.nodeAfter;
              if (codeAtCursor(state) && !(after && code.isInSet(after.marks))) {
                const marks = code.removeFromSet(state.storedMarks ?? $from.marks());
                view.dispatch(state.tr.insert(from, state.schema.text(text, marks)));
                return true;
              }
              return false;
            },
          },
        }),
        new Plugin({
          key: pairsKey,
          props: {
            handleTextInput(view, from, to, text) {
              const open = text;
              const close = PAIRS[open];
              const { state } = view;
              if (!close || from === to || !settings().wrapSelectionWithPairs) return false;
              if (inCode(state, from) || state.selection.$from.parent.type.spec.code) return false;
              const tr = state.tr;
              if (open === '`' && state.schema.marks.code) {
                tr.addMark(from, to, state.schema.marks.code.create());
                view.dispatch(tr);
                return true;
              }
              const docLink = state.schema.nodes['doc-link'];
              const wrapped =
                state.doc.textBetween(Math.max(0, from - 1), from) === '[' &&
                state.doc.textBetween(to, Math.min(state.doc.content.size, to + 1)) === ']';
              if (open === '[' && docLink && wrapped) {
                const title = state.doc.textBetween(from, to);
                tr.replaceWith(from - 1, to + 1, docLink.create({ title }));
                view.dispatch(tr);
                return true;
              }
              tr.insertText(close, to).insertText(open, from);
              tr.setSelection(TextSelection.create(tr.doc, from + open.length, to + open.length));
              view.dispatch(tr);
              return true;
            },
          },
        }),
        findReplacePlugin(),
      ];
    },

    addKeyboardShortcuts() {
      const editor = this.editor;
      const settings = () => this.options.settings();
      const headingOrText = (level: number) => () => {
        if (isInTable(editor.state)) return false;
        return level === 0
          ? editor.commands.setNode('paragraph')
          : editor.commands.setNode('heading', { level });
      };
      const list = (name: string, item: string) => () => editor.commands.toggleList(name, item);
      const tableMove = (axis: 'row' | 'column', delta: number) => {
        const { state, view } = editor;
        const rect = selectedRect(state);
        const index = axis === 'row' ? rect.top : rect.left;
        const size = axis === 'row' ? rect.map.height : rect.map.width;
        const target = index + delta;
        if (target < 0 || target >= size) return true;
        const move = axis === 'row' ? moveTableRow : moveTableColumn;
        move({ from: index, to: target, select: false })(state, view.dispatch);
        return true;
      };
      const blocks = (up: boolean) => () => {
        if (isInTable(editor.state)) return tableMove('row', up ? -1 : 1);
        moveBlocks(editor.state, editor.view.dispatch, up);
        // At an edge nothing happens, and the key does nothing else either.
        return true;
      };
      return {
        'Mod-b': () => editor.commands.toggleMark('bold'),
        'Mod-i': () => editor.commands.toggleMark('italic'),
        'Mod-u': () => editor.commands.toggleMark('underline'),
        'Mod-Shift-s': () => editor.commands.toggleMark('strike'),
        'Mod-e': () => {
          const { state, view } = editor;
          if (!state.selection.empty) return editor.commands.toggleMark('code');
          if (state.selection.$from.parent.type.spec.code) return true;
          view.dispatch(state.tr.setMeta(codeTypingKey, !codeTypingKey.getState(state)));
          return true;
        },
        'Mod-Shift-h': () =>
          editor.commands.toggleMark('highlight', { color: settings().defaultHighlightColor }),
        'Mod-Shift-b': () => editor.commands.toggleWrap('blockquote'),
        'Mod-Alt-0': headingOrText(0),
        'Mod-Shift-7': list('orderedList', 'listItem'),
        'Mod-Shift-8': list('bulletList', 'listItem'),
        'Mod-Shift-9': list('taskList', 'taskItem'),
        'Mod-Alt-m': () => insertMermaid(editor),
        'Alt-ArrowUp': blocks(true),
        'Alt-ArrowDown': blocks(false),
        'Alt-ArrowLeft': () => isInTable(editor.state) && tableMove('column', -1),
        'Alt-ArrowRight': () => isInTable(editor.state) && tableMove('column', 1),
        'Alt-Shift-ArrowUp': () => duplicateBlocks(editor.state, editor.view.dispatch, true),
        'Alt-Shift-ArrowDown': () => duplicateBlocks(editor.state, editor.view.dispatch, false),
        'Shift-Enter': () => lineBreak(editor),
        Tab: () =>
          editor.commands.sinkListItem('listItem') || editor.commands.sinkListItem('taskItem'),
        'Shift-Tab': () =>
          editor.commands.liftListItem('listItem') || editor.commands.liftListItem('taskItem'),
        'Mod-f': () => {
          this.options.onFind({ replace: false, text: selectedText(editor.state) });
          return true;
        },
        'Mod-Alt-f': () => {
          this.options.onFind({ replace: true, text: selectedText(editor.state) });
          return true;
        },
        'Mod-Shift-f': () => {
          this.options.onGlobalSearch(selectedText(editor.state));
          return true;
        },
        Space: () => closeTypedMark(editor, settings(), true),
        ArrowRight: () => closeTypedMark(editor, settings(), false),
      };
    },
  });
}

/**
 * "**bold**" (or "**bold" before "**") closed by Space or Right: the text
 * between becomes the mark and the sequences go.
 */
function closeTypedMark(editor: Editor, settings: EditorCommandSettings, space: boolean): boolean {
  const { state } = editor;
  const { selection } = state;
  if (!selection.empty || !settings.wrapSelectionWithPairs || inCode(state)) return false;
  const $pos = selection.$from;
  if (!$pos.parent.isTextblock) return false;
  const start = $pos.start();
  const before = state.doc.textBetween(start, $pos.pos, undefined, '\ufffc');
  const after = state.doc.textBetween($pos.pos, $pos.end(), undefined, '\ufffc');
  for (const [sequence, name] of CLOSING_MARKS) {
    const type = state.schema.marks[name];
    if (!type) continue;
    const found = closingSpan(before, after, sequence);
    if (!found) continue;
    const { open, inner, close } = found;
    const length = sequence.length;
    const tr = state.tr;
    tr.delete(start + close, start + close + length);
    tr.delete(start + open, start + open + length);
    const innerFrom = start + open;
    const innerTo = innerFrom + inner.length;
    tr.addMark(innerFrom, innerTo, (type as MarkType).create());
    if (space) {
      const marks = type.removeFromSet($pos.marks());
      tr.insert(innerTo, state.schema.text(' ', marks));
      tr.setSelection(TextSelection.create(tr.doc, innerTo + 1));
    } else {
      tr.setSelection(TextSelection.create(tr.doc, innerTo));
    }
    tr.removeStoredMark(type);
    editor.view.dispatch(tr);
    return true;
  }
  return false;
}

/** Offsets (from the text block's start) of the opening and closing sequences. */
export function closingSpan(
  before: string,
  after: string,
  sequence: string,
): { open: number; inner: string; close: number } | null {
  let body: string;
  if (after.startsWith(sequence)) body = before;
  else if (before.endsWith(sequence)) body = before.slice(0, -sequence.length);
  else return null;
  const open = body.lastIndexOf(sequence);
  if (open < 0) return null;
  const inner = body.slice(open + sequence.length);
  if (!inner.trim() || inner.includes(sequence)) return null;
  // A single "*" or "_" that is the end of a longer run belongs to another mark.
  if (sequence.length === 1 && body[open - 1] === sequence) return null;
  return { open, inner, close: body.length };
}

function lineBreak(editor: Editor): boolean {
  const { state, view } = editor;
  if (state.selection.$from.parent.type.spec.code) {
    view.dispatch(state.tr.insertText('\n').scrollIntoView());
    return true;
  }
  const hardBreak = state.schema.nodes.hardBreak;
  if (!hardBreak) return false;
  view.dispatch(state.tr.replaceSelectionWith(hardBreak.create()).scrollIntoView());
  return true;
}

/** A code block; a selection becomes a plaintext code block holding its text. */
export function insertCodeBlock(editor: Editor, language = 'plaintext'): boolean {
  const { state, view } = editor;
  const codeBlock = state.schema.nodes.codeBlock;
  if (!codeBlock) return false;
  if (!state.selection.empty) {
    const text = selectedText(state);
    const node = codeBlock.create({ language }, text ? state.schema.text(text) : undefined);
    view.dispatch(state.tr.replaceSelectionWith(node).scrollIntoView());
    return true;
  }
  return editor.commands.setNode('codeBlock', { language });
}

export function insertMermaid(editor: Editor): boolean {
  const codeBlock = editor.schema.nodes.codeBlock;
  if (!codeBlock) return false;
  return insertBlock(
    editor,
    codeBlock.create({ language: 'mermaid' }, editor.schema.text(MERMAID_SAMPLE)),
  );
}

export function insertMathBlock(editor: Editor): boolean {
  const math = editor.schema.nodes.mathBlock;
  return math ? insertBlock(editor, math.create()) : false;
}

/** Puts a block in place of an empty paragraph, or after the current block. */
export function insertBlock(editor: Editor, node: PMNode): boolean {
  const { state, view } = editor;
  const { $from } = state.selection;
  const tr = state.tr;
  if (
    $from.parent.type.name === 'paragraph' &&
    $from.parent.content.size === 0 &&
    $from.depth > 0
  ) {
    tr.replaceWith($from.before(), $from.after(), node);
  } else {
    tr.insert($from.depth > 0 ? $from.after(1) : $from.pos, node);
  }
  view.dispatch(tr.scrollIntoView());
  return true;
}
