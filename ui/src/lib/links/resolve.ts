// Which note (or folder) a wiki link names.
import { parseLinkText } from './linkText';

export interface LinkFile {
  id: string;
  name: string;
  file_type: string;
  category: string;
}

export type LinkTarget =
  | { kind: 'note'; id: string }
  | { kind: 'folder'; id: string }
  /** No note answers: `id` is the note a click would create. */
  | { kind: 'missing'; id: string };

/** The categories a bare name is looked up in. */
const NAMED_CATEGORIES = new Set(['notes', 'daily', 'weekly', 'monthly', 'templates', 'inbox']);

export interface LinkFiles {
  byId: Map<string, LinkFile>;
  /** Markdown files of the named categories by file name. */
  byName: Map<string, LinkFile[]>;
}

/** Indexes the workspace's file rows once for many links. */
export function indexLinkFiles(files: readonly LinkFile[]): LinkFiles {
  const byId = new Map<string, LinkFile>();
  const byName = new Map<string, LinkFile[]>();
  for (const file of files) {
    byId.set(file.id, file);
    if (file.file_type === 'directory' || !file.id.endsWith('.md')) continue;
    if (!NAMED_CATEGORIES.has(file.category)) continue;
    const list = byName.get(file.name);
    if (list) list.push(file);
    else byName.set(file.name, [file]);
  }
  return { byId, byName };
}

const isNote = (file: LinkFile | undefined): file is LinkFile =>
  file !== undefined && file.file_type !== 'directory';

export function resolveLink(title: string, files: LinkFiles, defaultFolder = ''): LinkTarget {
  const note = parseLinkText(title).note.replaceAll('\\', '/');
  const id = `${note}.md`;
  if (note === '') return { kind: 'missing', id };
  const exact = files.byId.get(id);
  if (isNote(exact)) return { kind: 'note', id: exact.id };
  const folder = files.byId.get(note);
  if (folder?.file_type === 'directory') return { kind: 'folder', id: folder.id };
  if (!note.includes('/')) {
    if (defaultFolder) {
      const inDefault = files.byId.get(`${defaultFolder}/${id}`);
      if (isNote(inDefault)) return { kind: 'note', id: inDefault.id };
    }
    const named = files.byName.get(id) ?? [];
    if (named.length === 1) return { kind: 'note', id: named[0]!.id };
  }
  return { kind: 'missing', id };
}
