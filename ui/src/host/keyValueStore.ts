// The host's key-value store file, shared by every window of the application.
import { host } from './current';
import { toCommandError } from './errors';
import type { HostTransport } from './transport';

export interface OpenStore {
  /** The key's value, or undefined when the file has no such key. */
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  /** Writes the file; until then `set` only changes the host's copy. */
  save(): Promise<void>;
}

/** Opens the store file `path`; `via` is the window's transport (the installed one by default). */
export async function open(path: string, via?: HostTransport): Promise<OpenStore> {
  const transport = via ?? host();
  const call = async <T>(command: string, args: Record<string, unknown>): Promise<T> => {
    const name = `plugin:store|${command}`;
    try {
      return (await transport.invoke(name, args)) as T;
    } catch (reason) {
      throw toCommandError(name, reason);
    }
  };
  const rid = await call<number>('load', { path });
  return {
    get: async (key) => {
      const answer = await call<{ value: unknown; exists: boolean }>('get', { rid, key });
      return answer.exists ? answer.value : undefined;
    },
    set: async (key, value) => {
      await call('set', { rid, key, value });
    },
    save: async () => {
      await call('save', { rid });
    },
  };
}
