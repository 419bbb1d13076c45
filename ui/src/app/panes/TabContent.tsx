import { Suspense, lazy, memo } from 'react';

import { NewTabPage } from '@/features/tree';
import type { Tab } from '@/lib/panes';

import { isNoteTab, tabLabel } from './tabLabels';

// The editor and its Markdown libraries load with the first note shown, or
// before it once the window is idle (preloadNoteView).
const loadNoteView = () => import('@/features/editor');
const NoteView = lazy(() => loadNoteView().then(({ NoteView }) => ({ default: NoteView })));

/** Loads the editor's code ahead of the first note, so that opening it does not wait for it. */
export function preloadNoteView(): void {
  loadNoteView().catch(() => undefined);
}

/**
 * What a tab shows: a note's editor, or (for the screens still to come) the
 * tab's label. Hidden tabs stay mounted so switching back is instant.
 */
export const TabContent = memo(function TabContent({ tab, hidden }: { tab: Tab; hidden: boolean }) {
  if (isNoteTab(tab) && tab.fileId?.endsWith('.md')) {
    return (
      <div
        data-testid="tab-content"
        data-tab-id={tab.id}
        hidden={hidden}
        aria-hidden={hidden || undefined}
        className="absolute inset-0"
      >
        <Suspense fallback={null}>
          <NoteView tabId={tab.id} noteId={tab.fileId} searchTerm={tab.search?.term} />
        </Suspense>
      </div>
    );
  }
  return (
    <div
      data-testid="tab-content"
      data-tab-id={tab.id}
      hidden={hidden}
      aria-hidden={hidden || undefined}
      className="absolute inset-0 overflow-auto p-6"
    >
      {(tab.contentType ?? 'file') === 'file' && !tab.fileId ? (
        <NewTabPage tab={tab} />
      ) : (
        <h1 className="text-xl font-semibold text-fg">{tabLabel(tab)}</h1>
      )}
    </div>
  );
});
