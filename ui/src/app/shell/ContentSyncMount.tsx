import { useEffect } from 'react';

import { gitSyncFinished, leaveWorkspace, prefetchNoteContent, syncWorkspace } from '@/lib/content';
import { setOpenTabHooks } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';

/**
 * Gives the pane provider's idle work the workspace synchronisation and the
 * tabs their content prefetch, stops the synchronisation when the window
 * leaves the workspace, and passes on each finished git sync.
 */
export function ContentSyncMount() {
  const uuid = useAppSelector((state) => state.config.lastUsedWorkspace);
  const lastSynced = useAppSelector((state) => state.git?.[uuid]?.lastSynced);

  useEffect(() => {
    setOpenTabHooks({
      syncWorkspace: (ws) => syncWorkspace(ws)?.opened,
      prefetchContent: prefetchNoteContent,
    });
  }, []);

  useEffect(() => () => leaveWorkspace(uuid), [uuid]);

  useEffect(() => {
    if (typeof lastSynced === 'number') gitSyncFinished(uuid, lastSynced);
  }, [uuid, lastSynced]);

  return null;
}
