// Copying an outside document into a workspace and handing it to the window
// that shows that workspace.
import { currentWindow, emitTo, invoke } from '@/host';
import { importFileData } from '@/lib/db';
import { filesSettings, noteDataOf } from '@/lib/files';
import type { WorkspaceRecord } from '@/lib/store/types';

export const DEFAULT_AVATAR = {
  background: 'rgba(16, 185, 129, 0.5)',
  border: 'rgba(16, 185, 129, 1)',
};

export interface WorkspaceChoice {
  uuid: string;
  name: string;
  path: string;
  customExtensions: string[];
  avatar: { background: string; border: string };
}

function avatarOf(record: WorkspaceRecord): WorkspaceChoice['avatar'] {
  const avatar = record.settings?.avatar as Partial<WorkspaceChoice['avatar']> | undefined;
  return typeof avatar?.background === 'string' && typeof avatar.border === 'string'
    ? { background: avatar.background, border: avatar.border }
    : DEFAULT_AVATAR;
}

/** The known workspaces in the switcher's order. */
export function workspaceChoices(records: Record<string, WorkspaceRecord>): WorkspaceChoice[] {
  return Object.values(records)
    .filter((record) => record.path)
    .sort((a, b) => (a.order ?? Infinity) - (b.order ?? Infinity))
    .map((record) => ({
      uuid: record.uuid,
      name: record.name,
      path: record.path,
      customExtensions: filesSettings(record).allowedExternalFileExtensions,
      avatar: avatarOf(record),
    }));
}

/** Writes `markdown` as a new note at the top of `target` and opens it there; answers its id. */
export async function addToWorkspace(
  target: WorkspaceChoice,
  fileName: string,
  markdown: string,
): Promise<string> {
  const [entry, timestamps, content, { frontmatter }] = await invoke(
    'copy_markdown_file_to_workspace',
    {
      targetDir: '',
      fileContent: Array.from(new TextEncoder().encode(markdown)),
      fileName,
      baseDir: target.path,
      customExtensions: target.customExtensions,
    },
  );
  await importFileData(
    { ...noteDataOf(entry.id, content, frontmatter, timestamps), file: entry },
    target.uuid,
  );
  const answer = await invoke('open_workspace_in_new_window', {
    workspaceUuid: target.uuid,
    route: `notes?finderFile=${encodeURIComponent(entry.id)}`,
  });
  // A window already showing the workspace keeps its route: it is told instead.
  if (answer?.action === 'focused-existing' && answer.window_label) {
    await emitTo(answer.window_label, 'vellaris://open-workspace-file', {
      workspaceUuid: target.uuid,
      fileId: entry.id,
      markdown: content.markdown ?? markdown,
      requestId: crypto.randomUUID(),
    });
  }
  return entry.id;
}

export const destroyWindow = () => currentWindow.destroy().catch(() => undefined);
