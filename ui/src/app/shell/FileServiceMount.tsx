import { useNavigate } from '@tanstack/react-router';
import { Suspense, lazy, useEffect } from 'react';

import { configureFileService } from '@/lib/files/ports';
import { useAppSelector } from '@/lib/store/hooks';

// The dialog and the file service behind it load with the first delete, not at start-up.
const DeleteEntityDialog = lazy(() =>
  import('@/features/files').then((module) => ({ default: module.DeleteEntityDialog })),
);

/**
 * Hands the file service the window's router, and mounts its delete
 * confirmation (the store, the tabs, the notices and the editors' pending
 * saves are handed over at start-up, by `wireServices`).
 */
export function FileServiceMount() {
  const navigate = useNavigate();
  const deleting = useAppSelector((state) => state.noteCommands?.deleteEntityDialog.open === true);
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
  return deleting ? (
    <Suspense fallback={null}>
      <DeleteEntityDialog />
    </Suspense>
  ) : null;
}
