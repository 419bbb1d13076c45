import type { HostEvent, HostTransport, Unlisten } from './transport';

// The loopback test host's bridge: a WebSocket at /bridge?label=<label> on the
// page's own origin (the run's token travels in the cookie the first page load
// set). Calls go out as {id, cmd, args}; answers come back as {id, ok} or
// {id, error}; events as {event, listener, payload}, the listener being the id
// that "plugin:event|listen" answered. The host's first message,
// {endpoints}, names the outside addresses this run points elsewhere; it
// arrives before any answer, so every page that has called the host has it.

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** A refused or failed connection is tried again this often… */
const RETRY_MS = 100;
/** …for this long: a page that replaces its predecessor of the same label waits for it to go. */
const RETRY_FOR_MS = 20_000;

export function createWebSocketTransport(label: string, origin: string): HostTransport {
  const url = `${origin.replace(/^http/, 'ws')}/bridge?label=${encodeURIComponent(label)}`;
  const pending = new Map<number, Pending>();
  const handlers = new Map<number, (event: HostEvent) => void>();
  let nextId = 1;
  let endpoints: Readonly<Record<string, string>> = {};
  let socket: WebSocket;
  let closed = false;
  const giveUpAt = Date.now() + RETRY_FOR_MS;

  // The host attaches a page before its first message ({endpoints}); a page
  // whose label is still held (the page it replaces has closed, but the host
  // has not yet seen it go) is refused with an error and closed. Until that
  // first message the connection is tried again, so the page never waits on
  // a socket that nothing answers.
  const opened = new Promise<void>((resolve, reject) => {
    let refusal = 'The test host bridge could not connect';
    const connect = () => {
      let attached = false;
      socket = new WebSocket(url);
      socket.addEventListener('message', (message: MessageEvent<string>) => {
        let data: Record<string, unknown>;
        try {
          data = JSON.parse(message.data) as Record<string, unknown>;
        } catch {
          return;
        }
        if (!attached && typeof data.endpoints === 'object' && data.endpoints !== null) {
          attached = true;
          resolve();
        } else if (!attached && typeof data.error === 'string' && typeof data.id !== 'number') {
          refusal = data.error;
          return;
        }
        receive(data);
      });
      socket.addEventListener('close', () => {
        if (attached) {
          closed = true;
          for (const waiting of pending.values()) waiting.reject('The test host bridge closed');
          pending.clear();
        } else if (Date.now() < giveUpAt) {
          setTimeout(connect, RETRY_MS);
        } else {
          console.error(`[vellaris] test host: ${refusal}`);
          reject(refusal);
        }
      });
    };
    connect();
  });
  opened.catch(() => undefined);

  function receive(data: Record<string, unknown>): void {
    if (typeof data.endpoints === 'object' && data.endpoints !== null) {
      endpoints = Object.fromEntries(
        Object.entries(data.endpoints).filter(([, value]) => typeof value === 'string'),
      ) as Record<string, string>;
      return;
    }
    if (typeof data.event === 'string' && typeof data.listener === 'number') {
      handlers.get(data.listener)?.({ event: data.event, payload: data.payload });
      return;
    }
    if (typeof data.id !== 'number') {
      if (typeof data.error === 'string') console.error(`[vellaris] test host: ${data.error}`);
      return;
    }
    const waiting = pending.get(data.id);
    if (!waiting) return;
    pending.delete(data.id);
    if ('error' in data) waiting.reject(String(data.error));
    else waiting.resolve(data.ok);
  }

  const call = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    await opened;
    // A closed bridge never answers: the call fails at once.
    if (closed) throw 'The test host bridge closed';
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  };

  const listen = async (event: string, handler: (event: HostEvent) => void): Promise<Unlisten> => {
    const listener = Number(await call('plugin:event|listen', { event }));
    handlers.set(listener, handler);
    return () => {
      handlers.delete(listener);
      call('plugin:event|unlisten', { event, eventId: listener }).catch(() => undefined);
    };
  };

  return {
    kind: 'websocket',
    label,
    invoke: call,
    listen,
    emit: async (event, payload) => {
      await call('plugin:event|emit', { event, payload });
    },
    emitTo: async (target, event, payload) => {
      await call('plugin:event|emit_to', { target, event, payload });
    },
    emitToApp: async (event, payload) => {
      await call('plugin:event|emit_to', { target: { kind: 'App' }, event, payload });
    },
    showWindow: async () => {
      await call('plugin:window|show', {});
    },
    startDragging: async () => {
      await call('plugin:window|start_dragging', {});
    },
    convertFileSrc: (path) =>
      `${origin}/asset${path
        .split('/')
        .map((part) => encodeURIComponent(part))
        .join('/')}`,
    endpointOverrides: () => endpoints,
  };
}
