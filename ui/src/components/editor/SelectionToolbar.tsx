// The floating toolbar over a text selection: block types, marks, lists,
// colours, callouts, and moving the selection into another note.
import type { Editor } from '@tiptap/core';
import BubbleMenu from '@tiptap/extension-bubble-menu';
import { NodeSelection } from '@tiptap/pm/state';
import type { EditorState } from '@tiptap/pm/state';
import { useEffect, useReducer, useState } from 'react';
import { createPortal } from 'react-dom';

import { NotePicker, SaveToNotePopover } from '@/components/pickers';
import { PALETTE, insertCodeBlock } from '@/lib/editor';
import { countTasks } from '@/lib/tasks';

import { TaskMoveMenu } from './EditorMenus';

import {
  EXTRACTED,
  holdSelection,
  moveToNote,
  openNoteTab,
  replaceWithLink,
  suggestedName,
} from './selectionTools';
import type { HeldSelection } from './selectionTools';
import { selectedTasks } from './taskMove';

/** Where the toolbar never shows: atoms, code, links and the like. */
const EXCLUDED_NODES = new Set([
  'image',
  'video',
  'linkEmbed',
  'codeBlock',
  'horizontalRule',
  'mathBlock',
  'mediaStack',
  'doc-link',
  'file-link',
]);
const EXCLUDED_MARKS = new Set(['link', 'tag']);
/** The window's title bar and a margin, in pixels. */
const TITLE_BAR_CLEARANCE = 48;

const CALLOUTS = [
  ['info', 'Info'],
  ['warning', 'Warning'],
  ['error', 'Error'],
  ['success', 'Success'],
  ['tip', 'Tip'],
] as const;

export function showsToolbar(editor: Editor, state: EditorState): boolean {
  const { selection } = state;
  if (!editor.isEditable || selection.empty || selection instanceof NodeSelection) return false;
  if (!state.doc.textBetween(selection.from, selection.to, ' ').trim()) return false;
  const { $from, $to } = selection;
  for (const $pos of [$from, $to]) {
    for (let depth = $pos.depth; depth > 0; depth--) {
      if (EXCLUDED_NODES.has($pos.node(depth).type.name)) return false;
    }
    if ($pos.marks().some((mark) => EXCLUDED_MARKS.has(mark.type.name))) return false;
  }
  let excluded = false;
  state.doc.nodesBetween(selection.from, selection.to, (node) => {
    if (EXCLUDED_NODES.has(node.type.name)) excluded = true;
    return !excluded;
  });
  return !excluded;
}

export class SelectionToolbarController {
  readonly element = document.createElement('div');
  /** An inline rewrite open over the selection hides the toolbar. */
  rewriting = false;

  extension() {
    return BubbleMenu.configure({
      pluginKey: 'vellaris-selection-toolbar',
      element: this.element,
      tippyOptions: {
        placement: 'top-start',
        maxWidth: 'none',
        // Below the selection rather than under the window's title bar.
        popperOptions: {
          modifiers: [{ name: 'flip', options: { padding: { top: TITLE_BAR_CLEARANCE } } }],
        },
      },
      shouldShow: ({ editor, state }) => !this.rewriting && showsToolbar(editor, state),
    });
  }
}

type Tool = { kind: 'extract' | 'move'; held: HeldSelection } | null;
type Panel = 'turn' | 'highlight' | 'color' | 'callout' | 'tasks' | null;

function calloutTypeAt(editor: Editor): string | null {
  const { $from } = editor.state.selection;
  for (let depth = $from.depth; depth > 0; depth--) {
    const node = $from.node(depth);
    if (node.type.name === 'callout') return node.attrs.type as string;
  }
  return null;
}

export function SelectionToolbar({
  editor,
  controller,
  noteId,
}: {
  editor: Editor;
  controller: SelectionToolbarController;
  noteId: string;
}) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [panel, setPanel] = useState<Panel>(null);
  const [tool, setTool] = useState<Tool>(null);
  useEffect(() => {
    // Only a selection shows the toolbar: plain typing renders nothing here.
    const update = () => {
      if (!editor.state.selection.empty) rerender();
    };
    const reset = () => setPanel(null);
    editor.on('transaction', update);
    editor.on('selectionUpdate', reset);
    return () => {
      editor.off('transaction', update);
      editor.off('selectionUpdate', reset);
    };
  }, [editor]);

  const chain = () => editor.chain().focus();
  const button = (label: string, run: () => unknown, active = false, text?: string) => (
    <button
      key={label}
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={active}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => run()}
      className={`rounded px-1.5 py-0.5 hover:bg-surface-hover ${active ? 'text-accent' : ''}`}
    >
      {text ?? label}
    </button>
  );
  const startTool = (kind: 'extract' | 'move') => {
    const held = holdSelection(editor);
    if (held) setTool({ kind, held });
  };
  const currentCallout = calloutTypeAt(editor);
  const tasks = selectedTasks(editor);
  const taskCount = tasks ? countTasks(tasks.items.map((item) => item.toJSON())) : 0;

  const toolbar = (
    <div
      role="toolbar"
      aria-label="Selection"
      data-testid="selection-toolbar"
      className="flex flex-col gap-1 rounded-md border border-line bg-surface p-1 text-sm text-fg shadow-lg"
    >
      <div className="flex flex-wrap items-center gap-0.5">
        {button('Turn into', () => setPanel(panel === 'turn' ? null : 'turn'))}
        {button('Bold', () => chain().toggleMark('bold').run(), editor.isActive('bold'), 'B')}
        {button('Italic', () => chain().toggleMark('italic').run(), editor.isActive('italic'), 'I')}
        {button('Strike', () => chain().toggleMark('strike').run(), editor.isActive('strike'), 'S')}
        {button(
          'Underline',
          () => chain().toggleMark('underline').run(),
          editor.isActive('underline'),
          'U',
        )}
        {button(
          'Inline Code',
          () => chain().toggleMark('code').run(),
          editor.isActive('code'),
          '<>',
        )}
        {button(
          'Link',
          () =>
            editor.isActive('link')
              ? chain().unsetMark('link', { extendEmptyMarkRange: true }).run()
              : chain().setMark('link', { href: 'about:blank' }).run(),
          editor.isActive('link'),
          '🔗',
        )}
        {button('Code Block', () => insertCodeBlock(editor), false, '{}')}
        {button(
          'Quote',
          () => chain().toggleWrap('blockquote').run(),
          editor.isActive('blockquote'),
          '❝',
        )}
        {button(
          'Bullet List',
          () => chain().toggleList('bulletList', 'listItem').run(),
          false,
          '•',
        )}
        {button(
          'Numbered List',
          () => chain().toggleList('orderedList', 'listItem').run(),
          false,
          '1.',
        )}
        {button('To-do List', () => chain().toggleList('taskList', 'taskItem').run(), false, '☐')}
        {button(
          'Highlight',
          () => setPanel(panel === 'highlight' ? null : 'highlight'),
          false,
          '▮',
        )}
        {button('Text Color', () => setPanel(panel === 'color' ? null : 'color'), false, 'A')}
        {button('Callout', () => setPanel(panel === 'callout' ? null : 'callout'), false, '!')}
        {tasks
          ? button(
              taskCount === 1 ? 'Move task to date' : `Move ${taskCount} tasks to date`,
              () => setPanel(panel === 'tasks' ? null : 'tasks'),
              panel === 'tasks',
              '📅',
            )
          : null}
        {button('Extract to note', () => startTool('extract'))}
        {button('Move to an existing note', () => startTool('move'))}
      </div>
      {panel === 'turn' ? (
        <div className="flex flex-wrap gap-0.5">
          {button('Text', () => chain().setNode('paragraph').run())}
          {[1, 2, 3, 4, 5, 6].map((level) =>
            button(`Heading ${level}`, () => chain().setNode('heading', { level }).run()),
          )}
        </div>
      ) : null}
      {panel === 'highlight' || panel === 'color' ? (
        <div className="flex flex-wrap gap-0.5">
          {PALETTE.map((entry) => {
            const mark = panel === 'highlight' ? 'highlight' : 'coloredText';
            return (
              <button
                key={entry.value}
                type="button"
                aria-label={entry.name}
                title={entry.name}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() =>
                  (entry.value === 'none'
                    ? chain().unsetMark(mark)
                    : chain().setMark(mark, { color: entry.value })
                  ).run()
                }
                style={
                  panel === 'highlight'
                    ? { background: entry.background, color: entry.ink }
                    : { color: entry.text }
                }
                className="h-6 w-6 rounded border border-line text-xs"
              >
                A
              </button>
            );
          })}
        </div>
      ) : null}
      {panel === 'tasks' && tasks ? (
        <div data-testid="toolbar-task-move">
          <TaskMoveMenu editor={editor} noteId={noteId} />
        </div>
      ) : null}
      {panel === 'callout' ? (
        <div className="flex flex-wrap gap-0.5">
          {CALLOUTS.map(([type, name]) =>
            button(
              name,
              () => {
                if (currentCallout === type) chain().lift('callout').run();
                else if (currentCallout) chain().updateAttributes('callout', { type }).run();
                else chain().wrapIn('callout', { type }).run();
              },
              currentCallout === type,
            ),
          )}
        </div>
      ) : null}
    </div>
  );

  return (
    <>
      {createPortal(toolbar, controller.element)}
      {tool ? (
        <div className="fixed inset-0 z-40 flex items-start justify-center pt-24">
          {tool.kind === 'extract' ? (
            <SaveToNotePopover
              content={
                tool.held.markdown.endsWith('\n') ? tool.held.markdown : `${tool.held.markdown}\n`
              }
              savedTitle={EXTRACTED}
              defaultName={suggestedName(tool.held.text)}
              openNote={openNoteTab}
              onSaved={(id) => replaceWithLink(editor, tool.held, id)}
              onClose={() => setTool(null)}
            />
          ) : (
            <NotePicker
              title="Move to an existing note"
              allowDates
              exclude={noteId}
              onPick={(id) => {
                setTool(null);
                void moveToNote(editor, tool.held, id);
              }}
              onClose={() => setTool(null)}
            />
          )}
        </div>
      ) : null}
    </>
  );
}
