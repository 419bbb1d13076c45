import { useEffect, useRef } from 'react';

import type { Events } from './commands';
import { listen } from './invoke';

/**
 * Listens to a host event while the component is mounted; the latest handler
 * is called, and the listener is removed on unmount (also when the host
 * answers the registration only after that).
 */
export function useHostEvent<K extends keyof Events>(
  event: K,
  handler: (payload: Events[K]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    let stopped = false;
    let unlisten: (() => void) | undefined;
    listen(event, ({ payload }) => {
      if (!stopped) latest.current(payload);
    })
      .then((stop) => {
        if (stopped) stop();
        else unlisten = stop;
      })
      .catch(() => undefined);
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [event, enabled]);
}
