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

export function createWebSocketTransport(label: string, origin: string): HostTransport {
  const url = `${origin.replace(/^http/, 'ws')}/bridge?label=${encodeURIComponent(label)}`;
  const socket = new WebSocket(url);
  const opened = new Promise<void>((resolve, reject) => {
    socket.addEventListener('open', () => resolve(), { once: true });
    socket.addEventListener('error', () => reject('The test host bridge could not connect'), {
      once: true,
    });
  });
  const pending = new Map<number, Pending>();
  const handlers = new Map<number, (event: HostEvent) => void>();
  let nextId = 1;
  let endpoints: Readonly<Record<string, string>> = {};

  socket.addEventListener('message', (message: MessageEvent<string>) => {
    let data: Record<string, unknown>;
    try {
      data = JSON.parse(message.data) as Record<string, unknown>;
    } catch {
      return;
    }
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
  });
  socket.addEventListener('close', () => {
    for (const waiting of pending.values()) waiting.reject('The test host bridge closed');
    pending.clear();
  });

  const call = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    await opened;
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
