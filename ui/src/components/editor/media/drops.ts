// Files dropped or pasted into a note, one by one: images and videos up to
// 25 MiB go into `.attachments` and are inserted; other files go to the file
// service, which links the ones the workspace allows.
import type { Editor } from '@tiptap/core';

import { defaultAttachments } from '@/lib/editor';
import {
  MAX_DROPPED_MEDIA_BYTES,
  attachmentName,
  mediaKindOf,
  storeDroppedFiles,
  storeMediaFile,
} from '@/lib/files';
import { notice } from '@/lib/notices';

export const TOO_LARGE_TEXT = (name: string) =>
  `“${name}” is larger than 25 MB. Use “Import Media from File System” in the slash menu to add it.`;
export const STORE_FAILED_TEXT = (name: string) => `Could not add “${name}” to the note.`;

/** Pasted HTML that shows a web image is left to the normal paste. */
export function holdsWebImage(html: string): boolean {
  return /<img\b[^>]*\bsrc\s*=\s*["']?https?:\/\//i.test(html);
}

/**
 * Stores `files` and inserts them at `at` (the selection when absent), in
 * their order. What was inserted stays when a later file fails.
 */
export async function insertDroppedFiles(
  editor: Editor,
  files: readonly File[],
  at?: number,
): Promise<void> {
  const others: File[] = [];
  let position = at;
  for (const file of files) {
    const kind = mediaKindOf(file.name);
    if (kind === null) {
      others.push(file);
      continue;
    }
    if (file.size > MAX_DROPPED_MEDIA_BYTES) {
      notice.warning(TOO_LARGE_TEXT(file.name));
      continue;
    }
    let name: string;
    try {
      name = attachmentName(await storeMediaFile(file));
    } catch {
      notice.error(STORE_FAILED_TEXT(file.name));
      continue;
    }
    if (editor.isDestroyed) return;
    const src = defaultAttachments.srcFor(name);
    const chain = editor.chain();
    if (position !== undefined) {
      chain.setTextSelection(Math.min(position, editor.state.doc.content.size));
    }
    if (kind === 'image') chain.setFigure({ src, alt: name, title: name, caption: name });
    else chain.setVideo({ src, title: name });
    chain.run();
    // The next file goes after this one.
    position = editor.state.selection.from;
  }
  if (others.length === 0 || editor.isDestroyed) return;
  try {
    const stored = await storeDroppedFiles(others);
    for (const failed of stored.failed) notice.error(`${failed.name}: ${failed.error}`);
    const type = editor.schema.nodes['file-link'];
    if (!type || stored.links.length === 0 || editor.isDestroyed) return;
    const nodes = stored.links.flatMap((title, i) => [
      ...(i ? [editor.schema.text(' ')] : []),
      type.create({ title }),
    ]);
    const tr = editor.state.tr;
    const from =
      position !== undefined ? Math.min(position, tr.doc.content.size) : tr.selection.from;
    tr.insert(from, nodes);
    editor.view.dispatch(tr);
  } catch (error) {
    notice.error(error instanceof Error ? error.message : String(error));
  }
}
