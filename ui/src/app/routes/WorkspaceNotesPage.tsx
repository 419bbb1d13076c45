import { UnsupportedFileBanner } from '@/features/files';
import { useAppSelector } from '@/lib/store/hooks';

/** The panes and tabs of the current workspace; an empty main area until they exist. */
export default function WorkspaceNotesPage() {
  const workspace = useAppSelector((state) => state.config.lastUsedWorkspace);
  return (
    <div className="h-full" data-testid="workspace-notes" data-workspace={workspace}>
      <UnsupportedFileBanner />
    </div>
  );
}
