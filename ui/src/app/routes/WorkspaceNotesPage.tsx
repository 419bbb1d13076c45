import { UnsupportedFileBanner } from '@/features/files';
import { WelcomeDialog } from '@/features/tree';
import { useSplitPaneSelector } from '@/lib/panes';
import { useAppSelector } from '@/lib/store/hooks';

import { useAppStateSelector } from '../store/hooks';
import { PaneLayout } from '../panes/PaneLayout';

/** The panes and tabs of the current workspace; an empty main area until they exist. */
export default function WorkspaceNotesPage() {
  const workspace = useAppSelector((state) => state.config.lastUsedWorkspace);
  const focusMode = useAppStateSelector((state) => state.appCommands.focusMode.active);
  const ready = useSplitPaneSelector(
    (s) =>
      s.isInitialized &&
      s.layout !== null &&
      s.panes.some((pane) => pane.id === s.layout?.rootPaneId),
  );
  return (
    <div className="h-full" data-testid="workspace-notes" data-workspace={workspace}>
      <UnsupportedFileBanner />
      {ready && !focusMode ? <PaneLayout /> : null}
      <WelcomeDialog />
    </div>
  );
}
