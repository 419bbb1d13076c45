import { useContext, useEffect } from 'react';

import { hasMainModifier } from '@/lib/keys';
import { SplitPaneContext, tabsOfPane, useSplitPaneActions } from '@/lib/panes';
import type { PaneSnapshot, SplitPaneActions, Tab } from '@/lib/panes';

/** The focused tab: the layout's, else the focused pane's active tab. */
function focusedTab(snapshot: PaneSnapshot): Tab | undefined {
  const { layout, panes, tabs } = snapshot;
  if (!layout) return undefined;
  const byLayout = tabs.find((tab) => tab.id === layout.focusedTabId);
  if (byLayout) return byLayout;
  const pane = panes.find((each) => each.id === layout.focusedPaneId);
  return tabs.find((tab) => tab.id === pane?.activeTabId);
}

/** What a key press does to the panes, or null when it is not a pane key. */
export function paneKeyAction(
  event: Pick<KeyboardEvent, 'code' | 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
  snapshot: PaneSnapshot,
  actions: SplitPaneActions,
): (() => Promise<unknown>) | null {
  if (!hasMainModifier(event)) return null;
  const paneId = snapshot.layout?.focusedPaneId ?? null;
  const tab = focusedTab(snapshot);
  const inPane = paneId ? tabsOfPane(snapshot, paneId) : [];
  const plain = !event.shiftKey && !event.altKey;
  const digit = /^Digit([1-9])$/.exec(event.code);
  if (digit && plain) {
    const target = inPane[Number(digit[1]) - 1];
    return target ? () => actions.activateTab(target.id, target.paneId) : () => Promise.resolve();
  }
  switch (event.code) {
    case 'KeyW':
      if (!plain) return null;
      return () => (tab ? actions.closeTab(tab.id) : Promise.resolve());
    case 'Tab': {
      if (!tab || inPane.length <= 1 || event.altKey) return null;
      const at = inPane.findIndex((each) => each.id === tab.id);
      const next = inPane[(at + 1) % inPane.length]!;
      return () => actions.activateTab(next.id, next.paneId);
    }
    case 'BracketLeft':
    case 'BracketRight':
      if (!plain || !paneId) return null;
      return () => actions.navigate(paneId, event.code === 'BracketLeft' ? -1 : 1);
    case 'Backslash':
    case 'IntlBackslash': {
      if (event.altKey) return null;
      const direction = event.shiftKey || event.key === '|' ? 'vertical' : 'horizontal';
      if (!tab) return () => Promise.resolve();
      const moved = tab.contentType === 'graph' || tab.contentType === 'view';
      return () =>
        actions.splitPane({
          paneId: tab.paneId,
          direction,
          tabOperation: moved
            ? { type: 'move', tabId: tab.id }
            : { type: 'duplicate', sourceTab: tab },
        });
    }
    case 'KeyT':
      if (!plain) return null;
      return () =>
        actions.createOrActivateTab({
          contentType: 'file',
          fileId: null,
          title: 'New Tab',
          forceCreate: true,
          ...(paneId ? { paneId } : {}),
        });
    default:
      return null;
  }
}

/** Binds the pane keys on the document while the panes are shown. */
export function usePaneKeys(): void {
  const actions = useSplitPaneActions();
  // Read at the key press: following every change would draw the panes again for nothing.
  const store = useContext(SplitPaneContext);
  useEffect(() => {
    if (!store) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const run = paneKeyAction(event, store.getSnapshot(), actions);
      if (!run) return;
      // These are the browser's own keys in Chromium: the page keeps them.
      event.preventDefault();
      event.stopPropagation();
      run().catch(() => undefined);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [actions, store]);
}
