import { useEffect, useRef } from 'react';
import type { ReactNode } from 'react';

import { UPDATE_WORKSPACE_SETTINGS } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace } from '@/lib/store/selectors';
import { migrateWorkspaceSettings } from '@/lib/store/settingsMigration';

import { startupPaint } from '../startup/startupPaint';

/**
 * Holds the workspace's panes and tabs for the routes below it. Panes and tabs
 * are not built yet: for now it only brings the workspace's settings up to date
 * when the workspace becomes current and marks the first frame ready.
 */
export function PaneProvider({ ready, children }: { ready: boolean; children: ReactNode }) {
  const dispatch = useAppDispatch();
  const workspace = useAppSelector(selectCurrentWorkspace);
  const uuid = workspace?.uuid;
  // Read at the switch only: the migration runs when the workspace changes,
  // not on every change of its settings.
  const settings = useRef(workspace?.settings);
  settings.current = workspace?.settings;

  useEffect(() => {
    if (!uuid) return;
    const migrated = migrateWorkspaceSettings(settings.current ?? {});
    if (migrated) dispatch(UPDATE_WORKSPACE_SETTINGS({ uuid, settings: migrated }));
  }, [uuid, dispatch]);

  useEffect(() => {
    if (ready) startupPaint.markReady();
  }, [ready]);

  return children;
}
