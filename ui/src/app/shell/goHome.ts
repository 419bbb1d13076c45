import { clearAllPanesAndTabs } from '@/lib/panes';

/**
 * Going home from an error or an unknown page starts the workspace over with
 * one empty pane: a stored layout may be what broke the page. Home is reached
 * whether or not the clearing succeeds.
 */
export function clearPanesThen(workspace: string | null | undefined, go: () => void): void {
  const clearing = workspace ? clearAllPanesAndTabs(workspace) : Promise.resolve();
  clearing.catch(() => undefined).finally(go);
}
