// Images and videos dropped or pasted into a note: their bytes are written
// into `.attachments` and the new file is added to the workspace database.
import { invoke } from '@/host';
import type { FileEntry } from '@/host';
import { putFile, putMetadata } from '@/lib/db';

import { extensionOf, stemOf } from './paths';
import { currentFileWorkspace } from './workspace';

/** The largest file a drop or paste stores: 25 MiB. */
export const MAX_DROPPED_MEDIA_BYTES = 26_214_400;

export const ATTACHMENTS_FOLDER = '.attachments';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp'] as const;
export const VIDEO_EXTENSIONS = ['mp4', 'webm', 'mov'] as const;

export type MediaKind = 'image' | 'video';

/** Whether `name` is an image, a video, or neither. */
export function mediaKindOf(name: string): MediaKind | null {
  const extension = extensionOf(name);
  if ((IMAGE_EXTENSIONS as readonly string[]).includes(extension)) return 'image';
  if ((VIDEO_EXTENSIONS as readonly string[]).includes(extension)) return 'video';
  return null;
}

/** The path inside `.attachments` of an attachment's file entry. */
export const attachmentName = (entry: Pick<FileEntry, 'id'>): string =>
  entry.id.replace(/^\.attachments[\\/]/, '');

/**
 * Stores `file` in `.attachments` and records it in the workspace database;
 * answers its entry. The caller has checked its kind and size.
 */
export async function storeMediaFile(file: Blob & { name: string }): Promise<FileEntry> {
  const ws = currentFileWorkspace();
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  const entry = await invoke('store_image_to_workspace', {
    name: stemOf(file.name) || 'image',
    image: bytes,
    path: ws.path,
    extension: extensionOf(file.name),
  });
  await putFile(entry, ws.uuid);
  await putMetadata(
    { id: entry.id, category: entry.category, type: 'media', linked: [], tags: [], tasks: [] },
    ws.uuid,
  );
  return entry;
}

/** The absolute path of an attachment of the current workspace. */
export function attachmentPath(name: string): string | null {
  try {
    const ws = currentFileWorkspace();
    return `${ws.path.replace(/\/+$/, '')}/${ATTACHMENTS_FOLDER}/${name}`;
  } catch {
    return null;
  }
}
