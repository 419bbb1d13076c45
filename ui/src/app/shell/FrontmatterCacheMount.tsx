import { useFrontmatterCacheUpkeep } from '@/lib/frontmatter';
import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace } from '@/lib/store/selectors';

/** Keeps the window's frontmatter cache on its current workspace. */
export function FrontmatterCacheMount() {
  const uuid = useAppSelector((state) => state.config.lastUsedWorkspace);
  const path = useAppSelector((state) => selectCurrentWorkspace(state)?.path ?? '');
  useFrontmatterCacheUpkeep(uuid, path);
  return null;
}
