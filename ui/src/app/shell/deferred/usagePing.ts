import { useEffect } from 'react';

import { endpoint } from '@/lib/endpoints';
import { SET_REGISTERED } from '@/lib/store/actions';
import { useAppDispatch, useAppSelector } from '@/lib/store/hooks';

export const USAGE_PING_DELAY_MS = 15_000;

/**
 * Counts this installation once: 15 s after mounting, while it is not yet
 * registered, a POST to the product service's usage address. Without a
 * configured address nothing is sent.
 */
export function useUsagePing(): void {
  const registered = useAppSelector((state) => state.config.registered);
  const dispatch = useAppDispatch();
  useEffect(() => {
    const address = endpoint('product.usagePing');
    if (registered || !address) return undefined;
    const timer = setTimeout(() => {
      fetch(address, { method: 'POST', headers: { 'Content-Type': 'application/json' } })
        .then((response) => response.json() as Promise<unknown>)
        .then((answer) => {
          if ((answer as { success?: unknown } | null)?.success === true) {
            dispatch(SET_REGISTERED({ registered: true }));
          }
        })
        .catch(() => undefined);
    }, USAGE_PING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [registered, dispatch]);
}
