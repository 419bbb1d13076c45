// The workspace's `files` settings the file service reads, each with its
// default at the point of use.
import { format } from 'date-fns';

import type { WorkspaceRecord } from '@/lib/store/types';

import { SEPARATOR, withoutMd } from './paths';

export const DEFAULT_NOTE_DATE_FORMAT = 'yyyy-MM-dd-HHmm';
export const DEFAULT_ALLOWED_EXTERNAL_FILE_EXTENSIONS = [
  'pdf',
  'txt',
  'docx',
  'xlsx',
  'html',
  'json',
  'csv',
];
/** Images and videos: the editor imports these itself. */
export const MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webm', 'svg', 'mp4', 'mov', 'webp'];

export interface FilesSettings {
  useCustomNoteNames: boolean;
  noteDateFormat: string;
  appendUntitled: boolean;
  /** Relative to the workspace; empty for none. */
  defaultNoteFolder: string;
  showConfirmationDelete: boolean;
  allowedExternalFileExtensions: string[];
}

function group(record: WorkspaceRecord | undefined): Record<string, unknown> {
  const files = record?.settings?.files;
  return typeof files === 'object' && files !== null ? (files as Record<string, unknown>) : {};
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

export function filesSettings(record: WorkspaceRecord | undefined): FilesSettings {
  const files = group(record);
  const extensions = files.allowedExternalFileExtensions;
  return {
    useCustomNoteNames: flag(files.useCustomNoteNames, false),
    noteDateFormat: text(files.noteDateFormat, '') || DEFAULT_NOTE_DATE_FORMAT,
    appendUntitled: flag(files.appendUntitled, true),
    defaultNoteFolder: text(files.defaultNoteFolder, '')
      .replaceAll('\\', SEPARATOR)
      .replace(/^\/+|\/+$/g, ''),
    showConfirmationDelete: flag(files.showConfirmationDelete, true),
    allowedExternalFileExtensions: Array.isArray(extensions)
      ? extensions.filter((each): each is string => typeof each === 'string')
      : DEFAULT_ALLOWED_EXTERNAL_FILE_EXTENSIONS,
  };
}

/**
 * The name a new note asks for: the time in the workspace's format (with
 * " Untitled" when asked) under custom names, else none (the back end names it).
 * A format date-fns cannot read leaves the naming to the back end too.
 */
export function newNoteFileName(settings: FilesSettings, now: Date): string | undefined {
  if (!settings.useCustomNoteNames) return undefined;
  let stamp: string;
  try {
    stamp = format(now, settings.noteDateFormat);
  } catch {
    return undefined;
  }
  return settings.appendUntitled ? `${stamp} Untitled` : stamp;
}

/**
 * Where a new note goes: the given folder when the caller asks for that one,
 * else the default note folder, else the given folder or the workspace top.
 */
export function newNoteFolder(
  settings: FilesSettings,
  folder: string | undefined,
  inThisFolder: boolean,
): string {
  if (inThisFolder && folder !== undefined) return folder;
  return settings.defaultNoteFolder || folder || '';
}

/** A bare note name (no folder part) goes into the default note folder. */
export function predefinedNoteId(id: string, settings: FilesSettings): string {
  const bare = !withoutMd(id).includes(SEPARATOR) && !id.includes('\\');
  return bare && settings.defaultNoteFolder ? `${settings.defaultNoteFolder}${SEPARATOR}${id}` : id;
}
