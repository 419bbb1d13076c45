// The editor's commands beside the note editor: the slash menu, the find bar
// and the selection toolbar, fed by the workspace's settings.
import type { AnyExtension, Editor } from '@tiptap/core';
import { useRef, useState } from 'react';

import { dbKeys, useDbQuery } from '@/lib/db';
import type { FileRecord, WorkspaceDatabase } from '@/lib/db';
import { DEFAULT_COMMAND_SETTINGS, editorCommandsExtension } from '@/lib/editor';
import type { EditorCommandSettings, SlashTemplate } from '@/lib/editor';
import { PREFILL_WORKSPACE_SEARCH, SHOW_SEARCH_DRAWER } from '@/lib/store/commandActions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, selectHideAi, workspaceSetting } from '@/lib/store/selectors';

import { FindBar } from './FindBar';
import { SelectionToolbar, SelectionToolbarController } from './SelectionToolbar';
import type { FindRequest } from './FindBar';
import { DEFAULT_DATE_FORMAT } from './slashActions';
import { SlashMenu, SlashMenuController, slashMenuExtension } from './slashMenu';
import type { SlashContext } from './slashMenu';

export interface EditorCommands {
  extensions: AnyExtension[];
  slash: SlashMenuController;
  toolbar: SelectionToolbarController;
  find: FindRequest | null;
  closeFind: () => void;
  noteId: string;
}

const readFiles = (db: WorkspaceDatabase) => db.file.toArray();

function templatesOf(rows: readonly FileRecord[]): SlashTemplate[] {
  return rows
    .filter(
      (row) =>
        row.category === 'templates' && row.file_type !== 'directory' && row.id.endsWith('.md'),
    )
    .sort((a, b) => a.id.localeCompare(b.id))
    .map((row) => ({ id: row.id, fileName: row.name }));
}

export function useEditorCommands(noteId: string, findText?: string): EditorCommands {
  const dispatch = useAppDispatch();
  const record = useAppSelector(selectCurrentWorkspace);
  const hideAi = useAppSelector(selectHideAi);
  const ws = record?.uuid ?? '';
  // Live rows, so the menu never waits for the database while the user types.
  const files = useDbQuery(dbKeys.allFiles(ws), readFiles, { enabled: Boolean(ws) }).data;
  const settings: EditorCommandSettings = {
    wrapSelectionWithPairs: workspaceSetting(record, 'editor', 'wrapSelectionWithPairs', true),
    enableColoredTextInputRules: workspaceSetting(
      record,
      'editor',
      'enableColoredTextInputRules',
      DEFAULT_COMMAND_SETTINGS.enableColoredTextInputRules,
    ),
    defaultHighlightColor: workspaceSetting(record, 'editor', 'defaultHighlightColor', 'purple'),
    typography: workspaceSetting<unknown>(record, 'editor', 'typography', undefined),
  };
  const context: SlashContext = {
    templates: () => templatesOf(files ?? []),
    hidden: (item) => hideAi && item.id.startsWith('ai:'),
    services: () => ({
      dateFormat: workspaceSetting(record, 'interface', 'dateFormat', DEFAULT_DATE_FORMAT),
      use24HourTime: workspaceSetting(record, 'interface', 'use24HourTime', false),
      now: () => new Date(),
      noteId: noteId || null,
    }),
  };
  const latest = useRef({ settings, context, findText });
  latest.current = { settings, context, findText };
  const [find, setFind] = useState<FindRequest | null>(null);
  const [built] = useState(() => {
    const slash = new SlashMenuController();
    const toolbar = new SelectionToolbarController();
    const extensions = [
      toolbar.extension(),
      editorCommandsExtension().configure({
        settings: () => latest.current.settings,
        onFind: ({ replace, text }) =>
          setFind((open) => ({
            replace,
            // The tab's search fills a bar that opens with nothing selected.
            text: text && !text.includes('\n') ? text : open ? '' : (latest.current.findText ?? ''),
            seq: open ? open.seq + 1 : 1,
          })),
        onGlobalSearch: (text) => {
          dispatch(PREFILL_WORKSPACE_SEARCH({ searchTerm: text, filters: null }));
          dispatch(SHOW_SEARCH_DRAWER());
        },
      }),
      slashMenuExtension(slash, () => latest.current.context),
    ];
    return { slash, toolbar, extensions };
  });
  return { ...built, find, closeFind: () => setFind(null), noteId };
}

export function EditorCommandsLayer({
  commands,
  editor,
}: {
  commands: EditorCommands;
  editor: Editor | null;
}) {
  return (
    <>
      <SlashMenu controller={commands.slash} />
      {editor ? (
        <SelectionToolbar editor={editor} controller={commands.toolbar} noteId={commands.noteId} />
      ) : null}
      {editor && commands.find ? (
        <FindBar editor={editor} request={commands.find} onClose={commands.closeFind} />
      ) : null}
    </>
  );
}
