// One editor per component, kept across note switches: the save cycle, text
// from elsewhere, the flush before work that rewrites the note, the window's
// active editor and the note's cursor.
import { Editor } from '@tiptap/core';
import type { AnyExtension } from '@tiptap/core';
import { useCallback, useEffect, useRef, useState } from 'react';

import { editorStates, noteEditors } from '@/lib/content';
import { editorExtensions } from '@/lib/editor';
import { EXTERNAL_FILE_UPDATE, FILE_INTERNAL_SAVE } from '@/lib/files/events';
import type { ExternalFileUpdate, FileInternalSave } from '@/lib/files/events';
import { inlineMathKey } from '@/lib/editor/inlineMath';
import { OPEN_SETTINGS_DIALOG } from '@/lib/store/commandActions';
import { registerEditorFlush } from '@/lib/store/editorFlush';
import { registerEditor, unregisterEditor } from '@/lib/store/editorRegistry';
import { useAppDispatch } from '@/lib/store/hooks';
import { editor as editorSlice } from '@/lib/store/smallSlices';

import { ClipboardEditor } from './clipboard';
import { NoteEditorExtras } from './extras';
import { useHeadingRequests } from './headingScroll';
import { linkExtensions } from './linkExtensions';
import { noteLinkExtensions } from './noteLinks';
import { MediaBlocks } from './mediaBlocks';
import { MediaEditor } from './media/MediaEditor';
import { SaveCycle, withoutWidths } from './saveCycle';
import { TypedCaret } from './typedCaret';
import { useWikiLinkContext } from './wikiLinkContext';

export const DEFAULT_EDITOR_ID = 'vellaris-editor';
/** Cursor positions are stored once the selection rests this long. */
export const CURSOR_STORE_MS = 200;

export interface Heading {
  level: number;
  text: string;
  pos: number;
}

export interface NoteEditorOptions {
  noteId: string;
  /** "editor-<tab id>" in a tab, "inbox-pane-editor-<item id>", "focus-mode-editor". */
  editorId?: string;
  /** The tab whose editor this is, for the note's editors side by side. */
  tabId?: number | string;
  /** The note's body as last read; undefined until it is ready. */
  markdown: string | undefined;
  onSave: (noteId: string, markdown: string) => Promise<unknown>;
  onHeadings?: (headings: Heading[]) => void;
  readOnly?: boolean;
  /** Hover previews: no active editor, no cursor memory, no saves of their own. */
  skipDocumentEffects?: boolean;
  standalone?: boolean;
  attributes?: Record<string, string>;
  focused?: boolean;
  extensions?: AnyExtension[];
  /** The editor setting that swaps Ctrl+C and Ctrl+Shift+C. */
  invertClipboardShortcuts?: boolean;
  /** The editor setting "Render Math Equations". */
  showMath?: boolean;
  /**
   * A pasted frontmatter block's keys: the handler merges them into the
   * note's frontmatter before the save that follows at once.
   */
  onFrontmatterPaste?: (noteId: string, data: Record<string, unknown>) => void;
  /** The editor setting under which Right and Space close typed pairs. */
  wrapSelectionWithPairs?: boolean;
}

export interface NoteEditorHandle {
  editor: Editor | null;
  isContentApplied: boolean;
  cancelPendingSave: (markdown?: string) => void;
  saveImmediately: (markdown?: string) => Promise<unknown>;
  /** The body as the editor holds it now. */
  currentMarkdown: () => string;
  /** Where the editor draws itself. */
  mount: (element: HTMLElement | null) => void;
}

function headingsOf(editor: Editor): Heading[] {
  const headings: Heading[] = [];
  editor.state.doc.forEach((node, offset) => {
    if (node.type.name === 'heading') {
      headings.push({ level: Number(node.attrs.level), text: node.textContent, pos: offset });
    }
  });
  return headings;
}

export function useNoteEditor(options: NoteEditorOptions): NoteEditorHandle {
  const editorId = options.editorId ?? DEFAULT_EDITOR_ID;
  const dispatch = useAppDispatch();
  const latest = useRef(options);
  latest.current = options;
  const [editor, setEditor] = useState<Editor | null>(null);
  const cycleRef = useRef<SaveCycle | null>(null);
  /** The note the editor shows and the handed-in text it last took. */
  const shown = useRef<{ noteId: string; markdown: string | undefined } | null>(null);
  const [applied, setApplied] = useState<{ noteId: string; markdown: string } | null>(null);
  /** The read of the shown note's stored state, begun when the note came. */
  const stateLoad = useRef<{ noteId: string; loaded: Promise<unknown> } | null>(null);
  const [element, setElement] = useState<HTMLElement | null>(null);
  const links = useWikiLinkContext();

  // The editor, once per component.
  useEffect(() => {
    if (!element) return undefined;
    const initial = latest.current;
    const instance = new Editor({
      element,
      extensions: [
        ...editorExtensions({ standalone: initial.standalone, extensions: initial.extensions }),
        NoteEditorExtras,
        TypedCaret,
        ...(initial.standalone ? [] : linkExtensions(links)),
        ...noteLinkExtensions({
          dispatch,
          wrapWithPairs: () => latest.current.wrapSelectionWithPairs ?? true,
        }),
        MediaBlocks.configure({
          showMath: () => Boolean(latest.current.showMath),
          openSettings: () => dispatch(OPEN_SETTINGS_DIALOG({ selectedSetting: 'editor' })),
        }),
        MediaEditor.configure({ noteId: () => shown.current?.noteId }),
        ClipboardEditor.configure({
          invertShortcuts: () => Boolean(latest.current.invertClipboardShortcuts),
          onFrontmatterPaste: (data) => {
            const note = shown.current?.noteId;
            const handler = latest.current.onFrontmatterPaste;
            if (!note || !handler) return;
            handler(note, data);
            cycleRef.current?.saveImmediately().catch(() => undefined);
          },
        }),
      ],
      content: '',
      editable: false,
      editorProps: {
        attributes: { id: editorId, class: 'vellaris-editor', ...initial.attributes },
      },
    });
    const storage = instance.storage as Record<string, Record<string, unknown> | undefined>;
    const cycle = new SaveCycle({
      editor: instance,
      isReadOnly: () => !instance.isEditable,
      save: (markdown) => latest.current.onSave(shown.current?.noteId ?? '', markdown),
    });
    cycleRef.current = cycle;
    let cursorTimer: ReturnType<typeof setTimeout> | undefined;
    let headingsFrame = 0;
    const storeCursor = () => {
      clearTimeout(cursorTimer);
      const note = shown.current?.noteId;
      if (!note || latest.current.skipDocumentEffects || instance.isDestroyed) return;
      const { from, to } = instance.state.selection;
      editorStates.update(note, { cursorPosition: from === to ? from : from });
    };
    const reportHeadings = () => {
      if (!latest.current.onHeadings || headingsFrame) return;
      headingsFrame = requestAnimationFrame(() => {
        headingsFrame = 0;
        if (!instance.isDestroyed) latest.current.onHeadings?.(headingsOf(instance));
      });
    };
    instance.on('transaction', ({ transaction }) => {
      if (!latest.current.skipDocumentEffects) cycle.onTransaction(transaction);
      if (transaction.docChanged) {
        const note = shown.current?.noteId;
        if (note && latest.current.tabId !== undefined) {
          noteEditors.changed(
            note,
            latest.current.tabId,
            Boolean(transaction.getMeta('vellaris-content-update')),
          );
        }
        reportHeadings();
      }
    });
    instance.on('selectionUpdate', () => {
      clearTimeout(cursorTimer);
      cursorTimer = setTimeout(storeCursor, CURSOR_STORE_MS);
    });
    instance.on('focus', () => {
      if (latest.current.skipDocumentEffects) return;
      dispatch(editorSlice.actions.setActiveEditor(editorId));
      const note = shown.current?.noteId;
      if (note && latest.current.tabId !== undefined)
        noteEditors.focused(note, latest.current.tabId);
    });
    instance.on('blur', () => {
      storeCursor();
      dispatch(editorSlice.actions.clearActiveEditorIfMatches(editorId));
    });
    // The note's id travels with the nodes that keep per-note collapse state.
    for (const name of ['heading', 'listItem', 'taskItem', 'codeBlock']) {
      if (storage[name]) storage[name].noteId = shown.current?.noteId;
    }
    registerEditor(editorId, instance);
    const stopFlush = registerEditorFlush(editorId, () => cycle.flush());
    const onInternalSave = (event: Event) => {
      const detail = (event as CustomEvent<FileInternalSave>).detail;
      if (detail?.fileId !== shown.current?.noteId) return;
      cycle.onInternalSave(detail.sourceMarkdown, detail.markdown);
    };
    const onOutside = (event: Event) => {
      const detail = (event as CustomEvent<ExternalFileUpdate>).detail;
      if (!detail || detail.fileId !== shown.current?.noteId || latest.current.skipDocumentEffects)
        return;
      cycle.onOutsideUpdate(detail.markdown);
    };
    window.addEventListener(FILE_INTERNAL_SAVE, onInternalSave);
    window.addEventListener(EXTERNAL_FILE_UPDATE, onOutside);
    setEditor(instance);
    return () => {
      window.removeEventListener(FILE_INTERNAL_SAVE, onInternalSave);
      window.removeEventListener(EXTERNAL_FILE_UPDATE, onOutside);
      clearTimeout(cursorTimer);
      cancelAnimationFrame(headingsFrame);
      // What the user typed last is written before the editor goes.
      if (instance.isEditable && !latest.current.skipDocumentEffects && cycle.isDirty()) {
        cycle.saveImmediately().catch(() => undefined);
      }
      cycle.dispose();
      stopFlush();
      unregisterEditor(editorId, instance);
      dispatch(editorSlice.actions.clearActiveEditorIfMatches(editorId));
      cycleRef.current = null;
      shown.current = null;
      setEditor(null);
      instance.destroy();
    };
  }, [element, editorId, dispatch, links]);

  // Inline math is drawn again when the setting changes.
  const { showMath } = options;
  useEffect(() => {
    if (editor && !editor.isDestroyed)
      editor.view.dispatch(editor.state.tr.setMeta(inlineMathKey, showMath));
  }, [editor, showMath]);

  const readOnly = Boolean(options.readOnly) || options.markdown === undefined;
  useEffect(() => {
    if (editor && !editor.isDestroyed && editor.isEditable === readOnly) {
      editor.setEditable(!readOnly, false);
    }
  }, [editor, readOnly]);

  // The note to show, and the text handed in for it.
  const { noteId, markdown, focused, tabId } = options;
  useEffect(() => {
    const cycle = cycleRef.current;
    if (!editor || !cycle || editor.isDestroyed) return undefined;
    const previous = shown.current;
    const switched = previous?.noteId !== noteId;
    if (switched && previous?.markdown !== undefined && cycle.isDirty()) {
      // The previous note's typing is written under its own id.
      cycle.saveImmediately().catch(() => undefined);
    }
    if (switched) {
      const storage = editor.storage as Record<string, Record<string, unknown> | undefined>;
      for (const name of ['heading', 'listItem', 'taskItem', 'codeBlock']) {
        if (storage[name]) storage[name].noteId = noteId;
      }
      // Until its text is shown, the editor stands for this note (read-only).
      shown.current = { noteId, markdown: undefined };
      // The stored state is read while the note's text is still on its way.
      stateLoad.current = { noteId, loaded: editorStates.load(noteId) };
    }
    // A note whose text was never shown yet.
    const newNote = shown.current?.markdown === undefined;
    if (markdown === undefined) return undefined;
    let cancelled = false;
    const apply = () => {
      if (cancelled || editor.isDestroyed) return;
      const dirtySameNote = !newNote && cycle.isDirty();
      if (!dirtySameNote && withoutWidths(markdown) !== withoutWidths(cycle.currentMarkdown())) {
        cycle.replace(markdown);
      } else if (newNote) {
        cycle.cancelPendingSave();
      }
      shown.current = { noteId, markdown };
      setApplied({ noteId, markdown });
      if (newNote && editor.isFocused && !latest.current.skipDocumentEffects) {
        const state = editorStates.get(noteId);
        const size = editor.state.doc.content.size;
        const position = state?.cursorPosition;
        if (typeof position === 'number') {
          editor.commands.setTextSelection(Math.max(1, Math.min(position, size)));
          editor.commands.scrollIntoView();
        } else {
          editor.commands.setTextSelection(1);
        }
      }
    };
    if (newNote) {
      // The note's stored state comes first: its collapsed blocks shape what is shown.
      // Loading again after the early read is free, and reads what it could not
      // (the window's workspace not known yet).
      const pending = stateLoad.current;
      const early = pending?.noteId === noteId ? pending.loaded : Promise.resolve();
      early
        .catch(() => undefined)
        .then(() => editorStates.load(noteId))
        .then(apply, apply);
    } else if (shown.current?.markdown !== markdown) {
      apply();
    }
    return () => {
      cancelled = true;
    };
  }, [editor, noteId, markdown]);

  // The note's editors side by side in this window's panes.
  useEffect(() => {
    if (!editor || tabId === undefined || options.skipDocumentEffects) return undefined;
    return noteEditors.register(noteId, tabId, {
      getMarkdown: () => cycleRef.current?.currentMarkdown() ?? '',
      setContentUpdate: (text) => cycleRef.current?.replace(text),
    });
  }, [editor, noteId, tabId, options.skipDocumentEffects]);

  const contentApplied =
    markdown !== undefined && applied?.noteId === noteId && applied.markdown === markdown;
  useHeadingRequests(editor, tabId, contentApplied);

  useEffect(() => {
    if (focused && editor && !editor.isDestroyed && !editor.isFocused) editor.commands.focus();
  }, [editor, focused]);

  const cancelPendingSave = useCallback(
    (text?: string) => cycleRef.current?.cancelPendingSave(text),
    [],
  );
  const saveImmediately = useCallback(
    (text?: string) => cycleRef.current?.saveImmediately(text) ?? Promise.resolve(),
    [],
  );
  const currentMarkdown = useCallback(() => cycleRef.current?.currentMarkdown() ?? '', []);
  return {
    editor,
    currentMarkdown,
    isContentApplied: contentApplied,
    cancelPendingSave,
    saveImmediately,
    mount: setElement,
  };
}
