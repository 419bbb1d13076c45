import { endpointOverrides } from '@/host';

import type { EndpointName } from './endpointsFile';

export type { AgentId, EndpointName, ProviderId } from './endpointsFile';

/**
 * Every outside address of the interface, compiled from config/endpoints.json.
 * An empty address means the service is unreachable: its caller fails with
 * its own texts, and a button that only opens it is not shown. Under the
 * loopback test host, the run's overrides answer in place of the compiled
 * values; the desktop application always uses these.
 */
export function endpoint(name: EndpointName): string {
  return endpointOverrides()[name] ?? __VELLARIS_ENDPOINTS__[name] ?? '';
}

/** A model's page on the model hub; empty when the hub has no address. */
export function modelPage(repoId: string): string {
  const hub = endpoint('modelHub');
  return hub === '' ? '' : `${hub.replace(/\/+$/, '')}/${repoId}`;
}
