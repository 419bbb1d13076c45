// The tree's pin and read-only entries for a note: frontmatter flags.
import { currentFileWorkspace } from '@/lib/files';
import { frontmatterErrorText, updateFrontmatter } from '@/lib/frontmatter';
import { notice } from '@/lib/notices';
import type { TreeNode } from '@/lib/tree';

import type { MenuEntry } from './overlays';

/** Sets `key` in the note's frontmatter; a failure shows "Failed to {action} note - " and why. */
export async function setNoteFlag(
  noteId: string,
  key: 'pinned' | 'locked',
  value: boolean,
): Promise<void> {
  const action = key === 'pinned' ? (value ? 'pin' : 'unpin') : value ? 'lock' : 'unlock';
  try {
    const ws = currentFileWorkspace();
    await updateFrontmatter({
      workspaceId: ws.uuid,
      noteId,
      workspacePath: ws.path,
      customExtensions: ws.settings.allowedExternalFileExtensions,
      data: { [key]: value },
    });
  } catch (error) {
    notice.error(`Failed to ${action} note - ${frontmatterErrorText(error)}`);
  }
}

export function noteFlagEntries(
  node: TreeNode,
  flags: { pinned: ReadonlySet<string>; locked: ReadonlySet<string> },
): MenuEntry[] {
  if (node.category === 'templates') return [];
  const pinned = flags.pinned.has(node.id);
  const locked = flags.locked.has(node.id);
  return [
    {
      label: pinned ? 'Unpin Note' : 'Pin Note',
      onSelect: () => void setNoteFlag(node.id, 'pinned', !pinned),
    },
    {
      label: locked ? 'Make note editable' : 'Make note read-only',
      onSelect: () => void setNoteFlag(node.id, 'locked', !locked),
    },
  ];
}
