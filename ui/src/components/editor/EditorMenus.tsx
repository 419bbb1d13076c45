// The note editor's bubble menus: the link under the cursor, and moving
// selected tasks to a daily or weekly note.
import type { Editor } from '@tiptap/core';
import { BubbleMenuPlugin } from '@tiptap/extension-bubble-menu';
import { PluginKey } from '@tiptap/pm/state';
import { useContext, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

import { dayOfDailyId, readWholeDate, useToday, weekStartOf } from '@/lib/dates';
import { isAcceptedLinkTarget } from '@/lib/editor/externalLinks';
import { INTERNAL_LINK_CLASS } from '@/lib/editor/externalLinkEditing';
import { notice } from '@/lib/notices';
import { SplitPaneContext } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';
import { taskMoveTarget } from '@/lib/tasks';
import type { TaskMoveChoice } from '@/lib/tasks';

import { openExternally } from './noteLinks';
import { TASK_MOVE_TEXTS, TaskMoveError, moveTasks, selectedTasks } from './taskMove';

const button = 'rounded px-2 py-1 text-left hover:bg-hover disabled:opacity-50';
const panel =
  'flex flex-col gap-1 rounded border border-border bg-bg p-2 text-sm text-fg shadow-lg';

/** A bubble menu drawn by React into the element the plugin positions. */
function useBubble(
  editor: Editor,
  name: string,
  shouldShow: (editor: Editor) => boolean,
): HTMLDivElement {
  const [element] = useState(() => document.createElement('div'));
  const show = useRef(shouldShow);
  show.current = shouldShow;
  useEffect(() => {
    const pluginKey = new PluginKey(name);
    editor.registerPlugin(
      BubbleMenuPlugin({
        pluginKey,
        editor,
        element,
        updateDelay: 100,
        shouldShow: ({ editor: target }) => target.isEditable && show.current(target),
        tippyOptions: { placement: 'bottom-start', interactive: true, maxWidth: 360 },
      }),
    );
    return () => {
      if (!editor.isDestroyed) editor.unregisterPlugin(pluginKey);
    };
  }, [editor, element, name]);
  return element;
}

/** Renders again when the link under the cursor or the document changes, not on every keystroke elsewhere. */
function useLinkTick(editor: Editor): void {
  const [, setKey] = useState('');
  useEffect(() => {
    const update = () =>
      setKey(
        editor.isActive('link')
          ? `${editor.state.selection.from}:${String(editor.getAttributes('link').href)}:${editor.state.doc.content.size}`
          : '',
      );
    editor.on('transaction', update);
    return () => {
      editor.off('transaction', update);
    };
  }, [editor]);
}

async function copy(text: string, done: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    notice.success(done);
  } catch (error) {
    notice.error(`Failed to copy - ${(error as Error).message}`);
  }
}

function LinkMenu({ editor }: { editor: Editor }) {
  useLinkTick(editor);
  const attrs = editor.getAttributes('link') as { href?: string; class?: string | null };
  const href = attrs.href ?? '';
  const { state } = editor;
  const [label, setLabel] = useState('');
  const [address, setAddress] = useState('');
  const range = (() => {
    const { from } = state.selection;
    let start = from;
    let end = from;
    const link = state.schema.marks.link;
    if (!link) return { from, to: from };
    const $pos = state.doc.resolve(from);
    const parent = $pos.parent;
    let offset = 0;
    parent.forEach((child) => {
      const childStart = $pos.start() + offset;
      const childEnd = childStart + child.nodeSize;
      offset += child.nodeSize;
      if (
        !link.isInSet(child.marks) ||
        child.marks.find((m) => m.type === link)?.attrs.href !== href
      )
        return;
      if (childEnd >= start && childStart <= end) {
        start = Math.min(start, childStart);
        end = Math.max(end, childEnd);
      }
    });
    return { from: start, to: end };
  })();
  const text = state.doc.textBetween(range.from, range.to);
  useEffect(() => {
    setLabel(text);
    setAddress(href);
  }, [text, href]);

  const apply = () => {
    const target = address.trim();
    if (target && !isAcceptedLinkTarget(target)) {
      notice.error(`Not a link address: ${target}`);
      return;
    }
    const chain = editor.chain().focus().setTextSelection(range);
    if (label && label !== text) chain.insertContentAt(range, { type: 'text', text: label });
    const to = range.from + (label && label !== text ? label.length : text.length);
    chain
      .setTextSelection({ from: range.from, to })
      .setLink({ href: target || 'about:blank' })
      .setTextSelection(to)
      .run();
  };
  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      apply();
    }
  };
  const follow = () => {
    if (!href) return;
    if ((attrs.class ?? '').split(/\s+/).includes(INTERNAL_LINK_CLASS)) {
      window.history.pushState(window.history.state, '', href);
      window.dispatchEvent(new PopStateEvent('popstate', { state: window.history.state }));
    } else if (isAcceptedLinkTarget(href)) openExternally(href);
  };
  return (
    <div className={panel} data-testid="link-bubble-menu">
      <input
        className="rounded border border-border bg-transparent px-2 py-1"
        placeholder="Enter label"
        value={label}
        onChange={(event) => setLabel(event.target.value)}
        onKeyDown={onKey}
      />
      <input
        className="rounded border border-border bg-transparent px-2 py-1"
        placeholder="https://"
        value={address}
        onChange={(event) => setAddress(event.target.value)}
        onKeyDown={onKey}
      />
      <div className="flex flex-wrap gap-1">
        <button
          type="button"
          className={button}
          onClick={() => copy(href, 'Link copied to clipboard')}
        >
          Copy link
        </button>
        <button
          type="button"
          className={button}
          onClick={() => copy(`[${text}](${href})`, 'Markdown link copied to clipboard')}
        >
          Copy as markdown
        </button>
        <button
          type="button"
          className={button}
          onClick={() => editor.chain().focus().embedLinkAt(range.from).run()}
        >
          Embed link
        </button>
        <button
          type="button"
          className={button}
          onClick={() => editor.chain().focus().setTextSelection(range).unsetLink().run()}
        >
          Remove link
        </button>
        {href ? (
          <button type="button" className={button} title="Or Ctrl+click the link" onClick={follow}>
            Follow Link
          </button>
        ) : (
          <span className="px-2 py-1 opacity-60">Set a URL to follow link</span>
        )}
      </div>
    </div>
  );
}

export function TaskMoveMenu({ editor, noteId }: { editor: Editor; noteId: string }) {
  const record = useAppSelector(selectCurrentWorkspace);
  const weekStartsOn = weekStartOf(workspaceSetting(record, 'interface', 'weekStartsOn', 1));
  const dateFormat = workspaceSetting<unknown>(record, 'interface', 'dateFormat', undefined);
  const today = useToday();
  const panes = useContext(SplitPaneContext);
  const [custom, setCustom] = useState<string | null>(null);
  const todaysNote = dayOfDailyId(noteId);
  const isToday = todaysNote !== null && todaysNote.toDateString() === today.toDateString();

  const run = async (choice: TaskMoveChoice, date?: Date) => {
    const target = taskMoveTarget(choice, { today, weekStartsOn, dateFormat }, date);
    try {
      const moved = await moveTasks(editor, noteId, target);
      notice.success(moved.message, {
        action: {
          label: 'Undo',
          run: () => {
            moved
              .undo()
              .catch((error: unknown) =>
                notice.error(
                  error instanceof TaskMoveError ? error.message : TASK_MOVE_TEXTS.undoFailed,
                ),
              );
          },
        },
        secondAction: {
          label: 'Open note',
          run: () => {
            panes?.actions
              .createOrActivateTab({ fileId: target.id, forceCreate: true })
              .catch(() => undefined);
          },
        },
      });
    } catch (error) {
      const text = error instanceof Error && error.message ? error.message : TASK_MOVE_TEXTS.failed;
      notice.error(text);
    }
  };
  const pickCustom = () => {
    const date = readWholeDate(custom ?? '', today);
    if (!date) {
      notice.error(`Not a date: ${custom ?? ''}`);
      return;
    }
    setCustom(null);
    run('date', date).catch(() => undefined);
  };
  const choices: { choice: TaskMoveChoice; label: string }[] = [
    ...(isToday ? [] : [{ choice: 'today' as const, label: 'Today' }]),
    { choice: 'tomorrow', label: 'Tomorrow' },
    { choice: 'week', label: 'This week' },
  ];
  return (
    <div className={panel} data-testid="task-move-menu">
      <span className="px-2 text-xs opacity-70">Move to</span>
      {choices.map(({ choice, label }) => (
        <button key={choice} type="button" className={button} onClick={() => void run(choice)}>
          {label}
        </button>
      ))}
      {custom === null ? (
        <button type="button" className={button} onClick={() => setCustom('')}>
          Custom date…
        </button>
      ) : (
        <input
          autoFocus
          className="rounded border border-border bg-transparent px-2 py-1"
          placeholder="next friday, 2027-01-15…"
          value={custom}
          onChange={(event) => setCustom(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') pickCustom();
            if (event.key === 'Escape') setCustom(null);
          }}
        />
      )}
    </div>
  );
}

function Bubble({ element, children }: { element: HTMLElement; children: ReactNode }) {
  return createPortal(children, element);
}

export function EditorMenus({ editor, noteId }: { editor: Editor; noteId: string }) {
  const linkElement = useBubble(
    editor,
    'vellaris-link-bubble',
    (target) => target.isActive('link') && selectedTasks(target) === null,
  );
  const taskElement = useBubble(
    editor,
    'vellaris-task-move-bubble',
    (target) => selectedTasks(target) !== null,
  );
  return (
    <>
      <Bubble element={linkElement}>
        <LinkMenu editor={editor} />
      </Bubble>
      <Bubble element={taskElement}>
        <TaskMoveMenu editor={editor} noteId={noteId} />
      </Bubble>
    </>
  );
}
