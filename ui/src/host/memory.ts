import type { HostEvent, HostTransport, Unlisten } from './transport';

type CommandHandler = (args: Record<string, unknown>, label: string) => unknown;

interface Listener {
  label: string;
  event: string;
  handler: (event: HostEvent) => void;
}

/**
 * An in-memory host shared by any number of windows: commands answered by
 * handlers the test registers, events routed as the real hosts route them,
 * and the key-value store kept in memory. Everything a page sent is recorded.
 */
export class MemoryHost {
  readonly calls: { label: string; name: string; args: Record<string, unknown> }[] = [];
  readonly appEvents: { event: string; payload: unknown }[] = [];
  /** The key-value store's keys as last saved, and the number of saves. */
  savedStore: Record<string, unknown> = {};
  saveCount = 0;
  /** The next this many saves fail (a full disk, say). */
  failingSaves = 0;
  /** Awaited before each key-value store call: lets a test hold one window's call back. */
  storeGate?: (label: string, name: string) => Promise<void> | void;
  private stagedStore: Record<string, unknown> = {};
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Set<Listener>();

  constructor(initialStore: Record<string, unknown> = {}) {
    this.savedStore = structuredClone(initialStore);
    this.stagedStore = structuredClone(initialStore);
  }

  handle(name: string, handler: CommandHandler): this {
    this.handlers.set(name, handler);
    return this;
  }

  window(label: string): HostTransport {
    return {
      kind: 'memory',
      label,
      invoke: (name, args) => this.invoke(label, name, args),
      listen: (event, handler) => Promise.resolve(this.listen(label, event, handler)),
      emit: (event, payload) => this.deliver(event, payload, () => true, true),
      emitTo: (target, event, payload) =>
        this.deliver(event, payload, (listener) => listener.label === target, false),
      emitToApp: async (event, payload) => {
        this.appEvents.push({ event, payload });
      },
      showWindow: () => this.invoke(label, 'plugin:window|show', {}).then(() => undefined),
      startDragging: () =>
        this.invoke(label, 'plugin:window|start_dragging', {}).then(() => undefined),
      convertFileSrc: (path) => `memory://asset/${encodeURIComponent(path)}`,
    };
  }

  callsOf(name: string): { label: string; args: Record<string, unknown> }[] {
    return this.calls.filter((call) => call.name === name);
  }

  private listen(label: string, event: string, handler: (event: HostEvent) => void): Unlisten {
    const listener = { label, event, handler };
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private async deliver(
    event: string,
    payload: unknown,
    accepts: (listener: Listener) => boolean,
    toApp: boolean,
  ): Promise<void> {
    if (toApp) this.appEvents.push({ event, payload });
    // Events cross a process boundary in the real hosts: a copy, later.
    const copy = structuredClone(payload);
    await Promise.resolve();
    for (const listener of [...this.listeners]) {
      if (listener.event === event && accepts(listener)) listener.handler({ event, payload: copy });
    }
  }

  private async invoke(label: string, name: string, args: Record<string, unknown>) {
    this.calls.push({ label, name, args: structuredClone(args) });
    await Promise.resolve();
    const handler = this.handlers.get(name);
    if (handler) return handler(args, label);
    if (name.startsWith('plugin:store|')) {
      await this.storeGate?.(label, name);
      return this.store(name, args);
    }
    if (name.startsWith('plugin:')) return null;
    throw `Command ${name} not found`;
  }

  private store(name: string, args: Record<string, unknown>): unknown {
    const key = String(args.key);
    switch (name) {
      case 'plugin:store|load':
        return 1;
      case 'plugin:store|get':
        return key in this.stagedStore
          ? { value: structuredClone(this.stagedStore[key]), exists: true }
          : { value: null, exists: false };
      case 'plugin:store|set':
        this.stagedStore[key] = structuredClone(args.value);
        return null;
      case 'plugin:store|save':
        if (this.failingSaves > 0) {
          this.failingSaves -= 1;
          throw 'No space left on device';
        }
        this.savedStore = structuredClone(this.stagedStore);
        this.saveCount += 1;
        return null;
      default:
        throw `${name} is not supported by this host`;
    }
  }
}
