import { useNavigate } from '@tanstack/react-router';

import { useAppSelector } from '@/lib/store/hooks';

import { clearPanesThen } from '../shell/goHome';

export default function NotFoundPage() {
  const navigate = useNavigate();
  const workspace = useAppSelector((state) => state.config.lastUsedWorkspace);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4" data-testid="not-found">
      <p>Hmm, wonder where we are! Let&apos;s get you safely back home.</p>
      <button
        type="button"
        className="rounded border border-line px-4 py-2"
        onClick={() => {
          clearPanesThen(workspace, () => {
            navigate({ to: '/' }).catch(() => undefined);
          });
        }}
      >
        Go to Workspace Home
      </button>
    </div>
  );
}
