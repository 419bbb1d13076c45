import { useNavigate } from '@tanstack/react-router';
import { useEffect } from 'react';

import { DeleteEntityDialog } from '@/features/files';
import { configureFileService } from '@/lib/files';

/**
 * Hands the file service the window's router, and mounts its delete
 * confirmation (the store is handed over at start-up). The tab updaters, notices and the flush of pending
 * editor saves are filled by the panes, the notice layer and the note view.
 */
export function FileServiceMount() {
  const navigate = useNavigate();
  useEffect(() => {
    configureFileService({
      startFolderRename: (folderId) => {
        navigate({
          to: '.',
          search: (previous: Record<string, unknown>) => ({
            ...previous,
            folderId,
            rename: 'true',
          }),
        } as Parameters<typeof navigate>[0]).catch(() => undefined);
      },
    });
  }, [navigate]);
  return <DeleteEntityDialog />;
}
