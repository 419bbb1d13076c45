import type { QueryClient } from '@tanstack/react-query';
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import { Provider } from 'react-redux';

import { createAppRouter } from './router';
import type { AppRouter } from './router';
import type { LoadedStore } from './store/createAppStore';

interface Booted {
  loaded: LoadedStore;
  router: AppRouter;
}

/** Renders nothing (the start-up sketch stays) until the store is loaded and the boot is done. */
export function Root({
  booted,
  queryClient,
}: {
  booted: Promise<LoadedStore>;
  queryClient: QueryClient;
}) {
  const [ready, setReady] = useState<Booted | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    booted.then(
      (loaded) => {
        if (!cancelled) setReady({ loaded, router: createAppRouter(queryClient) });
      },
      (reason: unknown) => {
        if (!cancelled) setFailure(reason instanceof Error ? reason.message : String(reason));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [booted, queryClient]);
  if (failure !== null) return <p className="p-8">{failure}</p>;
  if (!ready) return null;
  return (
    <Provider store={ready.loaded.store}>
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={ready.router} />
      </QueryClientProvider>
    </Provider>
  );
}
