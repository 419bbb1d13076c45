import { useEffect, useState } from 'react';
import type { ComponentType } from 'react';

import { useHeadingUpkeep } from './headingUpkeep';
import { useDoubleModifierSwitch, useQuickCaptureShortcut } from './quickCapture';
import {
  ACCOUNT_SETTINGS_MS,
  BACKGROUND_INTEGRATIONS,
  EVENT_BRIDGES,
  scheduleGroup,
  windowClock,
} from './schedule';
import type { GroupTiming } from './schedule';
import { deferredSlots } from './slots';
import { useUsagePing } from './usagePing';

function useGroupReady(timing: GroupTiming): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => scheduleGroup(windowClock(window), timing, () => setReady(true)), [timing]);
  return ready;
}

function useTimerReady(ms: number): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setReady(true), ms);
    return () => clearTimeout(timer);
  }, [ms]);
  return ready;
}

function Slot({ services }: { services: ComponentType[] }) {
  return services.map((Service, index) => <Service key={index} />);
}

function DeferredEventBridges() {
  useQuickCaptureShortcut();
  useDoubleModifierSwitch();
  return <Slot services={deferredSlots.deepLinks} />;
}
DeferredEventBridges.displayName = 'DeferredEventBridges';

function DeferredAccountSettings() {
  useUsagePing();
  return null;
}
DeferredAccountSettings.displayName = 'DeferredAccountSettings';

function DeferredBackgroundIntegrations() {
  useHeadingUpkeep();
  return (
    <>
      <Slot services={deferredSlots.trayInboxList} />
      <Slot services={deferredSlots.startupGitPull} />
      <Slot services={deferredSlots.automaticGitSync} />
      <Slot services={deferredSlots.updaterBackgroundCheck} />
      <Slot services={deferredSlots.agentCapabilityProbe} />
    </>
  );
}
DeferredBackgroundIntegrations.displayName = 'DeferredBackgroundIntegrations';

/**
 * What the window needs soon but not for its first frame, in three groups
 * that mount 0 to 2.5 s after the reveal and live as long as the shell.
 */
export function DeferredAppInit() {
  const bridges = useGroupReady(EVENT_BRIDGES);
  const account = useTimerReady(ACCOUNT_SETTINGS_MS);
  const background = useGroupReady(BACKGROUND_INTEGRATIONS);
  return (
    <>
      {bridges ? <DeferredEventBridges /> : null}
      {account ? <DeferredAccountSettings /> : null}
      {background ? <DeferredBackgroundIntegrations /> : null}
    </>
  );
}
