// Appending text to a note (the inbox, quick capture and the editor's
// commands use it).
import { invoke } from '@/host';

import { raiseExternalFileUpdate } from './events';
import { bodyAfterFrontmatter } from './frontmatter';
import { filePorts } from './ports';
import { saveNote } from './save';
import { currentFileWorkspace } from './workspace';

export const DESTINATION_NOT_SAVED = 'The destination note could not be saved';

/**
 * The note's new text: the old text's end trimmed, a blank line, the
 * appended text trimmed (with leading white space kept, only leading line
 * feeds go) and one line feed; just the appended text when the note was empty.
 */
export function appendedText(
  existing: string,
  appended: string,
  keepLeadingWhitespace = false,
): string {
  const added = keepLeadingWhitespace ? appended.replace(/^\n+/, '').trimEnd() : appended.trim();
  const before = existing.trimEnd();
  return before ? `${before}\n\n${added}\n` : `${added}\n`;
}

export interface AppendOptions {
  /** Creates the note when it does not exist. */
  allowCreate?: boolean;
  keepLeadingWhitespace?: boolean;
}

/** Appends `text` to note `id`; throws when the note cannot be read or saved. */
export async function appendToNote(
  id: string,
  text: string,
  options: AppendOptions = {},
): Promise<{ markdown: string }> {
  const ws = currentFileWorkspace();
  await filePorts().flushPendingSaves([id]);
  let existing = '';
  let frontmatter: string | null = null;
  let created = false;
  try {
    const [content, read] = await invoke('read_and_extract', {
      id,
      baseDir: ws.path,
      customExtensions: ws.settings.allowedExternalFileExtensions,
    });
    frontmatter = read.frontmatter;
    existing = bodyAfterFrontmatter(frontmatter, content.markdown ?? '');
  } catch (error) {
    if (!options.allowCreate) throw error;
    const fingerprint = await invoke('note_file_fingerprint', { id, baseDir: ws.path });
    if (fingerprint !== null) throw error;
    created = true;
  }
  const saved = await saveNote(
    id,
    appendedText(existing, text, options.keepLeadingWhitespace ?? false),
    { frontmatter, addFileRow: created },
  );
  if (!saved) throw new Error(DESTINATION_NOT_SAVED);
  raiseExternalFileUpdate({ fileId: id, markdown: saved.markdown });
  return { markdown: saved.markdown };
}
