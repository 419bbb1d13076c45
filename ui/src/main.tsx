// The first module a window loads, kept tiny: it connects to the host and
// starts reading the store file while the interface's code is still on its
// way, then hands both to the interface.
import './index.css';

import { installHost } from '@/host/current';
import * as keyValueStore from '@/host/keyValueStore';
import { detectTransport } from '@/host/select';
import type { EarlyStart } from '@/app/start';
import { STORE_FILE, STORE_KEY } from '@/lib/store/storeFile';

const transport = detectTransport(window);
let early: EarlyStart | null = null;
if (transport) {
  installHost(transport);
  const storeFile = keyValueStore.open(STORE_FILE, transport).catch(() => null);
  early = {
    transport,
    storeFile,
    stored: storeFile.then((file) => file?.get(STORE_KEY)),
  };
}
import('@/app/start')
  .then(({ start }) => start(window, early))
  .catch((error: unknown) => {
    console.error('[vellaris] the interface failed to load', error);
  });
