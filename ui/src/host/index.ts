import type { Commands } from './commands';
import { host } from './current';
import { toCommandError } from './errors';
import type { HostEvent, Unlisten } from './transport';

export { CommandError } from './errors';
export type { Commands, WindowActionAnswer } from './commands';
export type { HostEvent, HostTransport, Unlisten } from './transport';
export { hasHost, installHost, invokePlugin } from './current';
export { detectTransport } from './select';
export { MemoryHost } from './memory';
export * as currentWindow from './window';
export * as keyValueStore from './keyValueStore';

/** The label the host gave this window ("main", "ws-…", "note-…", …). */
export function windowLabel(): string {
  return host().label;
}

export async function invoke<K extends keyof Commands>(
  name: K,
  args: Commands[K]['args'],
): Promise<Commands[K]['result']> {
  try {
    return (await host().invoke(name, args)) as Commands[K]['result'];
  } catch (reason) {
    throw toCommandError(name, reason);
  }
}

export function listen<T>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<Unlisten> {
  return host().listen(event, handler as (event: HostEvent) => void);
}

/** To every window, this one included, and the back end. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return host().emit(event, payload ?? null);
}

/** To the window with that label only. */
export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return host().emitTo(label, event, payload ?? null);
}

/** To the back end only. */
export function emitToApp(event: string, payload?: unknown): Promise<void> {
  return host().emitToApp(event, payload ?? null);
}

/** A URL the page can load the local file at `path` from. */
export function convertFileSrc(path: string): string {
  return host().convertFileSrc(path);
}
