// Collapsed images and videos are remembered per note among its collapsed
// blocks, under their collapse keys.
import { editorStates } from '@/lib/content';

export function isCollapsed(noteId: string | undefined, key: string): boolean {
  return !!noteId && (editorStates.get(noteId)?.collapsedCodeblocks ?? []).includes(key);
}

export function setCollapsed(noteId: string | undefined, keys: string[], collapsed: boolean): void {
  if (!noteId) return;
  const known = editorStates.get(noteId)?.collapsedCodeblocks ?? [];
  const rest = known.filter((key) => !keys.includes(key));
  editorStates.update(noteId, { collapsedCodeblocks: collapsed ? [...rest, ...keys] : rest });
}
