// Saving a note, and the reference update that rewrites links in other notes.
import { emit, invoke } from '@/host';
import type { FileTimestamps, NoteContent } from '@/host';
import { importFileData, mergeTags, saveNoteData } from '@/lib/db';
import type { MetadataRecord, NoteData } from '@/lib/db';

import { setCachedContent } from './contentCache';
import { raiseExternalFileUpdate, raiseFileInternalSave } from './events';
import {
  bodyAfterFrontmatter,
  composeNoteText,
  parseFrontmatter,
  withUpdatedAt,
} from './frontmatter';
import { encodeHeadingAnchor, isInboxNote, lastSegment, noteLinkForm } from './paths';
import { filePorts } from './ports';
import { markWriting } from './savingNotes';
import { currentFileWorkspace, errorText } from './workspace';
import type { FileWorkspace } from './workspace';

export interface SaveNoteOptions {
  /** The frontmatter text (between the fences); none or empty for a note without one. */
  frontmatter?: string | null;
  /** Also adds the note's file row (a note this save creates). */
  addFileRow?: boolean;
  /** The file text the caller last read: the back end refuses the save when the file differs. */
  expectedCurrentContent?: string;
  /** Follows renamed headings into other notes' links (the default). */
  updateHeadingLinks?: boolean;
  /** Throws the failure after its notice instead of answering nothing. */
  throwErrors?: boolean;
  /** Now, for the inbox's `updated_at`. */
  now?: Date;
}

export interface SavedNote {
  /** The saved body, as extracted. */
  markdown: string;
  frontmatter: string | null;
}

/** The note's rows as the database keeps them, from an extraction. */
export function noteDataOf(
  id: string,
  content: NoteContent,
  frontmatter: string | null,
  ts: FileTimestamps,
  body?: string,
): NoteData {
  const data = parseFrontmatter(frontmatter);
  const metadata: MetadataRecord = {
    id,
    category: content.category,
    linked: content.links,
    tasks: content.tasks,
    tags: mergeTags(content.tags, data.tags),
  };
  const text = body ?? content.markdown;
  if (typeof text === 'string') metadata.content = text;
  return { metadata, ts, frontmatter: { id, data } };
}

/** Steps from the write on: the write, the caches, the rows and the other windows. */
async function writeNote(
  ws: FileWorkspace,
  id: string,
  text: string,
  options: { addFileRow?: boolean; expectedCurrentContent?: string; sourceMarkdown?: string },
) {
  const release = markWriting(ws.uuid, id);
  try {
    const args: Parameters<typeof invoke<'save_and_extract'>>[1] = {
      markdown: text,
      id,
      baseDir: ws.path,
      customExtensions: ws.settings.allowedExternalFileExtensions,
    };
    if (options.expectedCurrentContent !== undefined) {
      args.expectedCurrentContent = options.expectedCurrentContent;
    }
    const [content, { frontmatter }, ts] = await invoke('save_and_extract', args);
    raiseFileInternalSave({
      fileId: id,
      modified: ts.modified,
      sourceMarkdown: options.sourceMarkdown,
      markdown: content.markdown,
    });
    setCachedContent(ws.uuid, id, content.markdown);
    const note = noteDataOf(id, content, frontmatter, ts);
    if (options.addFileRow) {
      await importFileData(
        {
          ...note,
          file: {
            id,
            name: content.name || lastSegment(id),
            file_type: 'file',
            category: content.category,
          },
        },
        ws.uuid,
      );
    } else {
      await saveNoteData(note, ws.uuid);
    }
    emit('vellaris-cross-window-file-saved', {
      workspaceUuid: ws.uuid,
      fileId: id,
      markdown: content.markdown,
    }).catch(() => undefined);
    return { content, frontmatter };
  } finally {
    release();
  }
}

/**
 * Saves a note: "Failed to save changes - " and the back end's text on
 * failure (thrown too when asked). An inbox note's `updated_at` is refreshed.
 */
export async function saveNote(
  id: string,
  markdown: string,
  options: SaveNoteOptions = {},
): Promise<SavedNote | undefined> {
  let ws: FileWorkspace;
  let saved: Awaited<ReturnType<typeof writeNote>>;
  try {
    ws = currentFileWorkspace();
    let frontmatter = options.frontmatter ?? '';
    if (frontmatter && isInboxNote(id)) {
      frontmatter = withUpdatedAt(frontmatter, (options.now ?? new Date()).toISOString());
    }
    saved = await writeNote(ws, id, composeNoteText(frontmatter, markdown), {
      addFileRow: options.addFileRow,
      expectedCurrentContent: options.expectedCurrentContent,
      sourceMarkdown: markdown,
    });
  } catch (error) {
    filePorts().notices.error(`Failed to save changes - ${errorText(error)}`);
    if (options.throwErrors) throw error;
    return undefined;
  }
  if (options.updateHeadingLinks !== false) {
    for (const [oldHeading, newHeading] of saved.content.renamed_headings ?? []) {
      try {
        await followRenamedHeading(ws, id, oldHeading, newHeading);
      } catch (error) {
        filePorts().notices.error(
          `Note saved, but heading links could not be updated: ${errorText(error)}`,
        );
      }
    }
  }
  return { markdown: saved.content.markdown, frontmatter: saved.frontmatter };
}

async function followRenamedHeading(
  ws: FileWorkspace,
  id: string,
  oldHeading: string,
  newHeading: string,
): Promise<void> {
  const form = noteLinkForm(id);
  const found = await invoke('fetch_references', {
    targetId: `${form}#${encodeHeadingAnchor(oldHeading)}`,
    workspaceRoot: ws.path,
    title: '',
    options: { includeLinked: true, includeMentions: false },
  });
  const ids = [...new Set(found.linked.map((source) => source.sourceId))];
  if (ids.length === 0) return;
  await updateReferences(
    `[[${form}#${encodeHeadingAnchor(oldHeading)}]]`,
    `[[${form}#${encodeHeadingAnchor(newHeading)}]]`,
    { ids, workspace: ws },
  );
}

export interface ReferenceUpdateOptions {
  /** The notes to rewrite; found by searching for the old link when not given. */
  ids?: readonly string[];
  /** The search text, when it is not the old link without its closing brackets. */
  query?: string;
  signal?: AbortSignal;
  workspace?: FileWorkspace;
}

export interface ReferenceUpdateResult {
  rewritten: string[];
  failed: string[];
}

const withoutClosingBrackets = (link: string) => link.replace(/\]\]$/, '');

/**
 * Rewrites `oldLink` into `newLink` in the bodies and frontmatter of the
 * notes that hold it. Notes already rewritten stay so when a later one fails;
 * the failures are counted into one notice. Stops between notes once aborted.
 */
export async function updateReferences(
  oldLink: string,
  newLink: string,
  options: ReferenceUpdateOptions = {},
): Promise<ReferenceUpdateResult> {
  const ws = options.workspace ?? currentFileWorkspace();
  const ids =
    options.ids ??
    (
      await invoke('text_search', {
        rootDir: ws.path,
        query: options.query ?? withoutClosingBrackets(oldLink),
        caseSensitive: false,
        matchWhole: false,
        useRegex: false,
      })
    ).map((file) => file.id);
  const result: ReferenceUpdateResult = { rewritten: [], failed: [] };
  for (const id of ids) {
    if (options.signal?.aborted) break;
    const release = markWriting(ws.uuid, id);
    try {
      // What an open editor of the note still holds goes to disk before the read.
      await filePorts().flushPendingSaves([id]);
      const [content, { frontmatter }] = await invoke('read_and_extract', {
        id,
        baseDir: ws.path,
        customExtensions: ws.settings.allowedExternalFileExtensions,
      });
      const body = bodyAfterFrontmatter(frontmatter, content.markdown ?? '');
      const newBody = await invoke('rewrite_wikilink_references', {
        content: body,
        oldLink,
        newLink,
      });
      let newFrontmatter = frontmatter ?? '';
      if (newFrontmatter) {
        const wrapped = await invoke('rewrite_wikilink_references', {
          content: `---\n${newFrontmatter}\n---\n`,
          oldLink,
          newLink,
        });
        newFrontmatter = wrapped.slice(4, -5);
      }
      if (newBody === body && newFrontmatter === (frontmatter ?? '')) continue;
      const saved = await writeNote(ws, id, composeNoteText(newFrontmatter, newBody), {
        sourceMarkdown: newBody,
      });
      raiseExternalFileUpdate({ fileId: id, markdown: saved.content.markdown });
      result.rewritten.push(id);
    } catch {
      result.failed.push(id);
    } finally {
      release();
    }
  }
  if (result.failed.length > 0) {
    const count = result.failed.length;
    filePorts().notices.error(
      `Failed to update ${count} ${count === 1 ? 'reference' : 'references'} - the note may be open elsewhere or unwritable`,
    );
  }
  return result;
}
