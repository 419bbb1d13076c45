/** One event as listeners receive it. */
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

/**
 * How messages travel between this page and its host. Three implementations:
 * the desktop bridge, the loopback test host's WebSocket and an in-memory
 * double for unit tests. Nothing outside `src/host` sees which one runs.
 */
export interface HostTransport {
  readonly kind: 'desktop' | 'websocket' | 'memory';
  /** The window label the host gave this page. */
  readonly label: string;
  /** Rejects with the host's own error text (a string). */
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
  /** Every window, the sender included, and the back end. */
  emit(event: string, payload: unknown): Promise<void>;
  /** Only the listeners of the window with that label. */
  emitTo(label: string, event: string, payload: unknown): Promise<void>;
  /** Only the back end's listeners. */
  emitToApp(event: string, payload: unknown): Promise<void>;
  showWindow(): Promise<void>;
  /** Starts moving the window from the pointer press now in progress. */
  startDragging(): Promise<void>;
  /** A URL the page can load a local file from. */
  convertFileSrc(path: string): string;
  /** Outside addresses the run points elsewhere (the loopback test host only). */
  endpointOverrides?(): Readonly<Record<string, string>>;
}
