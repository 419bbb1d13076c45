import type { ComponentType } from 'react';

/**
 * Services that later parts of the interface mount into the deferred groups.
 * Each is a component without output; a slot lists them in mounting order.
 */
export const deferredSlots: Record<
  | 'deepLinks'
  | 'trayInboxList'
  | 'startupGitPull'
  | 'automaticGitSync'
  | 'updaterBackgroundCheck'
  | 'agentCapabilityProbe',
  ComponentType[]
> = {
  deepLinks: [],
  trayInboxList: [],
  startupGitPull: [],
  automaticGitSync: [],
  updaterBackgroundCheck: [],
  agentCapabilityProbe: [],
};

/** What the double-Ctrl gesture captures; the quick-capture screens set it. */
export const doubleModifierCapture: { run: (() => Promise<void>) | null } = { run: null };
