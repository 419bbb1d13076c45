// Where a link's text comes from (a template, a referenced file or page, the
// link itself) and how it is written into a note.
import { invoke } from '@/host';
import { databaseOf, putFile } from '@/lib/db';
import type { DailyTarget, WriteOptions } from '@/lib/deepLinks';
import { mergeLinkText } from '@/lib/deepLinks';
import {
  SEPARATOR,
  absolutePath,
  filePorts,
  lastSegment,
  raiseExternalFileUpdate,
  saveNote,
  withoutMd,
} from '@/lib/files';
import type { FileWorkspace } from '@/lib/files';

export type WriteAction = 'created' | 'replaced' | 'appended';

export const ACTION_LABELS: Record<WriteAction, string> = {
  created: 'Created',
  replaced: 'Replaced',
  appended: 'Appended to',
};

/** A referenced file or page larger than this is not put into a note. */
export const MAX_REFERENCE_BYTES = 10 * 1024 * 1024;

/** The template's whole text, or null when none has that name or it cannot be read. */
export async function templateText(ws: FileWorkspace, name: string): Promise<string | null> {
  try {
    const wanted = withoutMd(name).toLowerCase();
    const rows = await databaseOf(ws.uuid)
      .file.filter((row) => row.category === 'templates')
      .toArray();
    const found = rows.find((row) => withoutMd(row.name).toLowerCase() === wanted);
    if (!found) return null;
    const [content, { frontmatter }] = await invoke('read_and_extract', {
      id: found.id,
      baseDir: ws.path,
      customExtensions: ws.settings.allowedExternalFileExtensions,
    });
    const markdown = content.markdown ?? '';
    return frontmatter ? `---\n${frontmatter}\n---\n${markdown}` : markdown;
  } catch {
    return null;
  }
}

function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

/** A page's body over https, within the size cap; null on any failure. */
async function fetchPage(url: string): Promise<string | null> {
  const rid = await invoke('plugin:http|fetch', { method: 'GET', url, headers: [] });
  try {
    const head = await invoke('plugin:http|fetch_send', { rid });
    if (head.status < 200 || head.status >= 300) return null;
    const chunks: Uint8Array[] = [];
    let size = 0;
    for (;;) {
      const { data, done } = await invoke('plugin:http|fetch_read_body', { rid });
      const chunk = decodeBase64(data);
      size += chunk.length;
      if (size > MAX_REFERENCE_BYTES) return null;
      chunks.push(chunk);
      if (done) break;
    }
    const whole = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
      whole.set(chunk, at);
      at += chunk.length;
    }
    return new TextDecoder('utf-8', { fatal: true }).decode(whole);
  } finally {
    await invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined);
  }
}

/**
 * What a `contentReference` holds: a page (https only) or a local text file
 * (regular, at most 10 MiB); null when it cannot be had.
 */
export async function referencedText(reference: string): Promise<string | null> {
  try {
    if (/^https?:\/\//i.test(reference)) {
      return /^https:\/\//i.test(reference) ? await fetchPage(reference) : null;
    }
    const read = await invoke('read_file', { path: reference });
    // A folder answers without a name; the back end refuses devices and non-text files.
    if (!read.name || read.size > MAX_REFERENCE_BYTES) return null;
    return read.content;
  } catch {
    return null;
  }
}

/** The row of each folder above `id`, so the tree shows a note made in new folders. */
async function putParentFolders(ws: FileWorkspace, id: string): Promise<void> {
  const parts = id.split(SEPARATOR).slice(0, -1);
  for (let depth = 1; depth <= parts.length; depth += 1) {
    const folder = parts.slice(0, depth).join(SEPARATOR);
    await putFile(
      { id: folder, name: lastSegment(folder), file_type: 'directory', category: 'notes' },
      ws.uuid,
    );
  }
}

/** Writes `text` into note `id`: made, replaced (`fresh`) or joined at the top or bottom. */
export async function writeLinkText(
  ws: FileWorkspace,
  id: string,
  text: string,
  options: Pick<WriteOptions, 'fresh' | 'position' | 'separator'>,
): Promise<WriteAction> {
  // An open editor's unsaved text goes to disk first, so the join keeps it.
  await filePorts().flushPendingSaves([id]);
  const exists = await invoke('check_file_exists', { path: ws.path, name: id });
  const action: WriteAction = exists ? (options.fresh ? 'replaced' : 'appended') : 'created';
  let markdown = text;
  if (action === 'appended') {
    const [frontmatter, body] = await invoke('read_file_contents_async', {
      path: absolutePath(ws.path, id),
    });
    markdown = mergeLinkText({ frontmatter, body }, text, options.position, options.separator);
  }
  if (action === 'created') await putParentFolders(ws, id);
  const saved = await saveNote(id, markdown, {
    addFileRow: action === 'created',
    throwErrors: true,
    updateHeadingLinks: false,
  });
  if (!saved) throw new Error('Error saving file');
  raiseExternalFileUpdate({ fileId: id, markdown: saved.markdown });
  return action;
}

export const dailyData = (target: DailyTarget) =>
  target.kind === 'week' ? { week: target.label } : { date: target.label };
