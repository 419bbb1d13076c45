import type { HostEvent, HostTransport, Unlisten } from './transport';

/** The object the desktop host's document-start script puts on `window`. */
export interface DesktopBridge {
  readonly label: string;
  invoke(name: string, args: unknown): Promise<unknown>;
  /** Resolves once the host's event hub has the listener. */
  listen(event: string, handler: (event: HostEvent & { id: number }) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload: unknown): Promise<unknown>;
  showWindow(): Promise<unknown>;
  startDragging(): Promise<unknown>;
}

export function desktopBridgeOf(win: Window): DesktopBridge | undefined {
  return (win as Window & { vellarisHost?: DesktopBridge }).vellarisHost;
}

export function createDesktopTransport(bridge: DesktopBridge): HostTransport {
  return {
    kind: 'desktop',
    label: bridge.label,
    invoke: (name, args) => bridge.invoke(name, args),
    listen: (event, handler) =>
      bridge.listen(event, ({ event: name, payload }) => handler({ event: name, payload })),
    emit: async (event, payload) => {
      await bridge.emit(event, payload);
    },
    emitTo: async (label, event, payload) => {
      await bridge.emitTo(label, event, payload);
    },
    // The bridge's untargeted emit is the one that reaches the back end's
    // listeners; a targeted one only ever reaches a window.
    emitToApp: async (event, payload) => {
      await bridge.emit(event, payload);
    },
    showWindow: async () => {
      await bridge.showWindow();
    },
    startDragging: async () => {
      await bridge.startDragging();
    },
    convertFileSrc: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
}
