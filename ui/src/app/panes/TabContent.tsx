import { memo } from 'react';

import { NewTabPage } from '@/features/tree';
import type { Tab } from '@/lib/panes';

import { tabLabel } from './tabLabels';

/**
 * What a tab shows. The note view and the other screens take their places
 * here as they come; until then a tab shows its label. Hidden tabs stay
 * mounted so switching back is instant.
 */
export const TabContent = memo(function TabContent({ tab, hidden }: { tab: Tab; hidden: boolean }) {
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
