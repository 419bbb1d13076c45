// What each slash-menu entry does, by entry id. Features that own richer
// behaviour (media imports, wiki-link completion) point their entries
// elsewhere with `setSlashAction` / `slashHooks`.
import type { Editor } from '@tiptap/core';
import { addDays, format } from 'date-fns';

import { invoke } from '@/host';
import {
  defaultAttachments,
  insertBlock,
  insertCodeBlock,
  insertMathBlock,
  getEditorMarkdown,
  insertMermaid,
  markdownToDoc,
  MEDIA_EXTENSIONS,
} from '@/lib/editor';
import type { SlashItem } from '@/lib/editor';
import {
  createNoteByName,
  currentFileWorkspace,
  importFile,
  importMedia,
  lastSegment,
} from '@/lib/files';
import { applyTemplateToNote } from '@/lib/frontmatter';
import { notice } from '@/lib/notices';

export interface SlashServices {
  /** `interface.dateFormat` (date-fns tokens). */
  dateFormat: string;
  use24HourTime: boolean;
  now: () => Date;
  /** The note the editor shows; null for an editor without a file. */
  noteId: string | null;
}

export type SlashAction = (editor: Editor, item: SlashItem, services: SlashServices) => unknown;

export interface SlashHooks {
  /** The system open dialog; null when the user cancels or no dialog is available. */
  chooseFile(kind: 'media' | 'documents'): Promise<string | null>;
}

async function chooseWithDialog(kind: 'media' | 'documents'): Promise<string | null> {
  const filters =
    kind === 'media'
      ? [{ name: 'Media Files', extensions: [...MEDIA_EXTENSIONS] }]
      : [
          {
            name: 'Documents',
            extensions: currentFileWorkspace().settings.allowedExternalFileExtensions,
          },
        ];
  const chosen = await invoke('plugin:dialog|open', { filters, multiple: false, directory: false });
  return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
}

export const slashHooks: SlashHooks = {
  chooseFile: chooseWithDialog,
};

const TIME_12 = 'h:mm a';
const TIME_24 = 'HH:mm';

function insertText(editor: Editor, text: string) {
  return editor.chain().focus().insertContent({ type: 'text', text }).run();
}

function insertLink(editor: Editor, type: 'doc-link' | 'file-link', title: string) {
  return editor
    .chain()
    .focus()
    .insertContent([
      { type, attrs: { title } },
      { type: 'text', text: ' ' },
    ])
    .run();
}

async function linkDailyNote(editor: Editor, offset: number, services: SlashServices) {
  const date = format(addDays(services.now(), offset), 'yyyy-MM-dd');
  const id = `Daily/${date}.md`;
  const ws = currentFileWorkspace();
  const fingerprint = await invoke('note_file_fingerprint', { id, baseDir: ws.path });
  if (fingerprint === null) {
    const outcome = await createNoteByName(id);
    if (!outcome.ok) {
      notice.error(outcome.error);
      return;
    }
  }
  insertLink(editor, 'doc-link', `Daily/${date}`);
}

/** Fills the note from a template: its keys under the note's own, its body at the cursor. */
async function applyTemplate(editor: Editor, item: SlashItem, services: SlashServices) {
  if (!item.templateId) return;
  try {
    await applyTemplateToNote({
      templateId: item.templateId,
      noteId: services.noteId,
      currentBody: () => getEditorMarkdown(editor),
      insertMarkdown: (markdown) => {
        const body = markdownToDoc(editor, markdown);
        editor.chain().focus().insertContent(body.content.toJSON()).run();
      },
      now: services.now(),
    });
  } catch (error) {
    notice.error(`Failed to apply template - ${(error as Error).message}`);
  }
}

async function importAndInsert(editor: Editor, kind: 'media' | 'documents') {
  const path = await slashHooks.chooseFile(kind);
  if (!path) return;
  const entry = await (kind === 'media' ? importMedia(path) : importFile(path));
  if (!entry) return;
  if (kind === 'documents') {
    insertLink(editor, 'file-link', lastSegment(entry.id));
    return;
  }
  const name = entry.id.replace(/^\.attachments\//, '');
  const video = /\.(mp4|webm|mov|m4v|ogv)$/i.test(name);
  const node = editor.schema.nodes[video ? 'video' : 'image'];
  if (node) insertBlock(editor, node.create({ src: defaultAttachments.srcFor(name) }));
}

const actions = new Map<string, SlashAction>();

/** Points an entry (or every entry whose id starts with `id` and ":" or "-") at `action`. */
export function setSlashAction(id: string, action: SlashAction): void {
  actions.set(id, action);
}

for (let level = 1; level <= 6; level++) {
  setSlashAction(`heading-${level}`, (editor) =>
    editor.chain().focus().setNode('heading', { level }).run(),
  );
}
setSlashAction('text', (editor) => editor.chain().focus().setNode('paragraph').run());
setSlashAction('ordered-list', (editor) =>
  editor.chain().focus().toggleList('orderedList', 'listItem').run(),
);
setSlashAction('bullet-list', (editor) =>
  editor.chain().focus().toggleList('bulletList', 'listItem').run(),
);
setSlashAction('task-list', (editor) =>
  editor.chain().focus().toggleList('taskList', 'taskItem').run(),
);
setSlashAction('quote', (editor) => editor.chain().focus().toggleWrap('blockquote').run());
for (const type of ['info', 'warning', 'error', 'success', 'tip']) {
  setSlashAction(`callout-${type}`, (editor) =>
    editor.chain().focus().wrapIn('callout', { type }).run(),
  );
}
setSlashAction('code-block', (editor) => insertCodeBlock(editor));
setSlashAction('mermaid', (editor) => insertMermaid(editor));
setSlashAction('math', (editor) => insertMathBlock(editor));
setSlashAction('divider', (editor) => {
  const rule = editor.schema.nodes.horizontalRule;
  return rule ? insertBlock(editor, rule.create()) : false;
});
setSlashAction('table', (editor) =>
  editor.chain().focus().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(),
);
// The typed "[[" opens the wiki-link completion.
setSlashAction('link', (editor) => insertText(editor, '[['));
setSlashAction('media-stack', (editor) => {
  const stack = editor.schema.nodes.mediaStack;
  return stack ? insertBlock(editor, stack.create({ items: [] })) : false;
});
setSlashAction('import-media', (editor) => importAndInsert(editor, 'media'));
setSlashAction('import-files', (editor) => importAndInsert(editor, 'documents'));
setSlashAction('daily-today', (editor, _item, services) => linkDailyNote(editor, 0, services));
setSlashAction('daily-tomorrow', (editor, _item, services) => linkDailyNote(editor, 1, services));
setSlashAction('daily-yesterday', (editor, _item, services) => linkDailyNote(editor, -1, services));
const dateText = (offset: number, services: SlashServices) =>
  format(addDays(services.now(), offset), services.dateFormat);
const timeText = (services: SlashServices) =>
  format(services.now(), services.use24HourTime ? TIME_24 : TIME_12);
setSlashAction('date-tomorrow', (editor, _item, services) =>
  insertText(editor, dateText(1, services)),
);
setSlashAction('date-yesterday', (editor, _item, services) =>
  insertText(editor, dateText(-1, services)),
);
setSlashAction('date-today', (editor, _item, services) =>
  insertText(editor, dateText(0, services)),
);
setSlashAction('time-now', (editor, _item, services) => insertText(editor, timeText(services)));
setSlashAction('datetime-now', (editor, _item, services) =>
  insertText(editor, `${dateText(0, services)} ${timeText(services)}`),
);
setSlashAction('text-color', (editor, item) => {
  const color = item.id.slice('text-color-'.length);
  const chain = editor.chain().focus();
  return (
    color === 'none' ? chain.unsetMark('coloredText') : chain.setMark('coloredText', { color })
  ).run();
});
setSlashAction('highlight', (editor, item) => {
  const color = item.id.slice('highlight-'.length);
  const chain = editor.chain().focus();
  return (
    color === 'none' ? chain.unsetMark('highlight') : chain.setMark('highlight', { color })
  ).run();
});
setSlashAction('template', applyTemplate);

/** The entry's action: its own, else its family's ("highlight-red" → "highlight"). */
export function slashActionOf(id: string): SlashAction | undefined {
  const own = actions.get(id);
  if (own) return own;
  for (let at = id.length - 1; at > 0; at--) {
    if (id[at] === '-' || id[at] === ':') {
      const family = actions.get(id.slice(0, at));
      if (family) return family;
    }
  }
  return undefined;
}

export const DEFAULT_DATE_FORMAT = 'EEEE, MMMM d';
