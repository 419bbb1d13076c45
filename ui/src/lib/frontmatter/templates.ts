// Templates put to use: into the open note (the slash menu) or as a new
// note (the command palette).
import { invoke } from '@/host';
import {
  bodyAfterFrontmatter,
  createNote,
  currentFileWorkspace,
  filePorts,
  saveNote,
  withoutMd,
} from '@/lib/files';

import { stripFrontmatter, prepareTemplateMarkdown } from './templateText';
import { updateFrontmatter } from './update';
import { expandTemplateVariables, titleOfNote } from './variables';
import { tryLoadFrontmatter } from './yaml';

async function readTemplate(
  templateId: string,
  baseDir: string,
  customExtensions: string[],
): Promise<{ body: string; frontmatter: string }> {
  const [content, { frontmatter }] = await invoke('read_and_extract', {
    id: templateId,
    baseDir,
    customExtensions,
  });
  const body = bodyAfterFrontmatter(frontmatter, stripFrontmatter(content.markdown ?? ''));
  return { body, frontmatter: frontmatter ?? '' };
}

export interface ApplyTemplateOptions {
  templateId: string;
  /** The open note; null for an editor without a file. */
  noteId: string | null;
  /** The note's body as the editor has it now. */
  currentBody: () => string;
  /** Puts the prepared Markdown where the slash command was typed. */
  insertMarkdown: (markdown: string) => void;
  now?: Date;
}

/**
 * Fills the open note from a template: the template's keys go under the
 * note's own, and its body is inserted at the cursor.
 */
export async function applyTemplateToNote(options: ApplyTemplateOptions): Promise<void> {
  const ws = currentFileWorkspace();
  const extensions = ws.settings.allowedExternalFileExtensions;
  const template = await readTemplate(options.templateId, ws.path, extensions);
  const title = options.noteId ? titleOfNote(options.noteId) : '';
  const now = options.now ?? new Date();
  if (template.frontmatter && options.noteId) {
    const data = tryLoadFrontmatter(expandTemplateVariables(template.frontmatter, { title, now }));
    if (data && Object.keys(data).length > 0) {
      await updateFrontmatter({
        workspaceId: ws.uuid,
        noteId: options.noteId,
        workspacePath: ws.path,
        customExtensions: extensions,
        data,
        under: true,
        body: options.currentBody(),
      });
    }
  }
  options.insertMarkdown(
    prepareTemplateMarkdown(expandTemplateVariables(template.body, { title, now })),
  );
}

/** A new untitled note filled from the template, opened in a new tab. Answers its id. */
export async function createNoteFromTemplate(
  templateId: string,
  now: Date = new Date(),
): Promise<string | null> {
  const created = await createNote({ open: false, now });
  if (!created.ok) return null;
  const entry = created.value;
  const ws = currentFileWorkspace();
  const template = await readTemplate(
    templateId,
    ws.path,
    ws.settings.allowedExternalFileExtensions,
  );
  const title = withoutMd(entry.name);
  const body = prepareTemplateMarkdown(expandTemplateVariables(template.body, { title, now }));
  // The template's block is written as its author wrote it, comments and all.
  const frontmatter = expandTemplateVariables(template.frontmatter, { title, now });
  await saveNote(entry.id, body, { frontmatter, throwErrors: true });
  await filePorts().tabs.openNote(ws.uuid, {
    fileId: entry.id,
    category: entry.category,
    title,
    isNew: true,
  });
  return entry.id;
}
