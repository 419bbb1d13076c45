import { CommandError } from './errors';
import type { HostTransport } from './transport';

let current: HostTransport | null = null;

/** Installs the transport every call of this module uses. */
export function installHost(transport: HostTransport): void {
  current = transport;
}

export function hasHost(): boolean {
  return current !== null;
}

export function host(): HostTransport {
  if (!current) throw new CommandError('host', 'No host is connected to this page');
  return current;
}
