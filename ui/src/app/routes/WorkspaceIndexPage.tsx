import { useEffect } from 'react';

import { useAppSelector } from '@/lib/store/hooks';
import { selectCurrentWorkspace, workspaceSetting } from '@/lib/store/selectors';

export default function WorkspaceIndexPage() {
  const font = useAppSelector((state) =>
    workspaceSetting(selectCurrentWorkspace(state), 'interface', 'font', 'karla'),
  );
  useEffect(() => {
    document.body.setAttribute('data-interface-font', String(font));
  }, [font]);
  return (
    <div className="flex h-full items-center justify-center text-fg-muted">
      Open a note from the sidebar to get started, or create a new one.
    </div>
  );
}
