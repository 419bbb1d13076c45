// Files dropped or pasted from the operating system, and Markdown files
// dropped on the tree. The desktop host leaves drops to the page, so files
// arrive as `File` objects with their bytes and no path.
import { invoke } from '@/host';
import { databaseOf, importFileData } from '@/lib/db';
import { SET_UNSUPPORTED_FILE_NOTIFICATION } from '@/lib/store/commandActions';

import { extensionOf, stemOf } from './paths';
import { filePorts } from './ports';
import { noteDataOf } from './save';
import { MEDIA_EXTENSIONS } from './settings';
import { currentFileWorkspace, errorText } from './workspace';

/** The drag type of a file link dragged inside the interface (its data: the link's title). */
export const FILE_LINK_TYPE = 'application/x-vellaris-file-link';

const STORED_FILES_FOLDER = '.files/';

/** The title of a file link carried by a drag, if it carries one. */
export function draggedFileLink(data: Pick<DataTransfer, 'types' | 'getData'>): string | null {
  if (!Array.from(data.types).includes(FILE_LINK_TYPE)) return null;
  return data.getData(FILE_LINK_TYPE) || null;
}

/** The title a `file-link` node shows for a stored file: its id without the leading `.files/`. */
export const fileLinkTitle = (id: string): string =>
  id.startsWith(STORED_FILES_FOLDER) ? id.slice(STORED_FILES_FOLDER.length) : id;

export const isMediaFile = (name: string): boolean => MEDIA_EXTENSIONS.includes(extensionOf(name));

async function bytesOf(file: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await file.arrayBuffer()));
}

export interface DroppedFiles {
  /** The titles of the `file-link` nodes to insert, in the files' order. */
  links: string[];
  /** Images and videos, left to the editor's media import. */
  media: File[];
  /** Files whose storing failed, with the reason. */
  failed: { name: string; error: string }[];
}

/**
 * Stores the dropped or pasted files whose extension the workspace allows
 * and answers the file links to insert. Any other extension that is not an
 * image or video raises the unsupported-file notice (once per drop).
 */
export async function storeDroppedFiles(files: readonly File[]): Promise<DroppedFiles> {
  const ws = currentFileWorkspace();
  const allowed = ws.settings.allowedExternalFileExtensions.map((each) => each.toLowerCase());
  const result: DroppedFiles = { links: [], media: [], failed: [] };
  let unsupported: string | null = null;
  for (const file of files) {
    const extension = extensionOf(file.name);
    if (isMediaFile(file.name)) {
      result.media.push(file);
      continue;
    }
    if (!allowed.includes(extension)) {
      unsupported ??= extension;
      continue;
    }
    try {
      const entry = await invoke('store_file_to_workspace', {
        name: stemOf(file.name),
        file: await bytesOf(file),
        path: ws.path,
        extension,
      });
      const db = databaseOf(ws.uuid);
      await db.transaction('rw', db.file, db.metadata, async () => {
        await db.file.put(entry);
        await db.metadata.put({
          id: entry.id,
          category: entry.category,
          type: entry.category === 'files' ? 'file' : 'media',
          linked: [],
          tags: [],
          tasks: [],
        });
      });
      result.links.push(fileLinkTitle(entry.id));
    } catch (error) {
      result.failed.push({ name: file.name, error: errorText(error) });
    }
  }
  if (unsupported !== null) {
    filePorts().dispatch(SET_UNSUPPORTED_FILE_NOTIFICATION({ extension: unsupported }));
  }
  return result;
}

/** How long after its import the same set of files on the same folder is still ignored. */
export const REPEATED_DROP_MS = 500;

const recentDrops = new Map<string, { busy: boolean; until: number }>();

const dropKey = (ws: string, folder: string, files: readonly File[]) =>
  JSON.stringify([
    ws,
    folder,
    files.map((file) => [file.name, file.size, file.lastModified]).sort(),
  ]);

export interface ImportedNotes {
  /** False when the same drop was ignored as a repeat. */
  handled: boolean;
  ids: string[];
  failed: { name: string; error: string }[];
}

/**
 * Imports Markdown files dropped on folder `folder` (the empty text for the
 * workspace top). The same set dropped on the same folder again while it is
 * handled, or within 500 ms after, is ignored: a drop often arrives twice.
 */
export async function importDroppedMarkdown(
  files: readonly File[],
  folder: string,
  now: () => number = Date.now,
): Promise<ImportedNotes> {
  const ws = currentFileWorkspace();
  const markdown = files.filter((file) => extensionOf(file.name) === 'md');
  const key = dropKey(ws.uuid, folder, markdown);
  const seen = recentDrops.get(key);
  if (markdown.length === 0 || (seen && (seen.busy || now() < seen.until))) {
    return { handled: false, ids: [], failed: [] };
  }
  const mark = { busy: true, until: Infinity };
  recentDrops.set(key, mark);
  const result: ImportedNotes = { handled: true, ids: [], failed: [] };
  try {
    for (const file of markdown) {
      try {
        const [entry, ts, content, { frontmatter }] = await invoke(
          'copy_markdown_file_to_workspace',
          {
            targetDir: folder,
            fileContent: await bytesOf(file),
            fileName: stemOf(file.name),
            baseDir: ws.path,
            customExtensions: ws.settings.allowedExternalFileExtensions,
          },
        );
        await importFileData(
          { ...noteDataOf(entry.id, content, frontmatter, ts), file: entry },
          ws.uuid,
        );
        result.ids.push(entry.id);
      } catch (error) {
        result.failed.push({ name: file.name, error: errorText(error) });
      }
    }
  } finally {
    mark.busy = false;
    mark.until = now() + REPEATED_DROP_MS;
    setTimeout(() => {
      if (recentDrops.get(key) === mark) recentDrops.delete(key);
    }, REPEATED_DROP_MS);
  }
  return result;
}
