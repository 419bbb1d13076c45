import type { Events, Invokable } from './commands';
import { host } from './current';
import { toCommandError } from './errors';
import type { HostEvent, Unlisten } from './transport';

/** A back-end command or, named "plugin:<service>|<command>", a host service. */
export async function invoke<K extends keyof Invokable>(
  name: K,
  args: Invokable[K]['args'],
): Promise<Invokable[K]['result']> {
  try {
    return (await host().invoke(name, args as Record<string, unknown>)) as Invokable[K]['result'];
  } catch (reason) {
    throw toCommandError(name, reason);
  }
}

export function listen<K extends keyof Events>(
  event: K,
  handler: (event: HostEvent<Events[K]>) => void,
): Promise<Unlisten> {
  return host().listen(event, handler as (event: HostEvent) => void);
}
