// YouTube cards: which player address a card loads, and which window
// messages from that player are believed.

/** The platform's privacy-enhanced embed page and its thumbnail address. */
export const YOUTUBE_EMBED_ORIGIN = 'https://www.youtube-nocookie.com';
export const YOUTUBE_THUMBNAIL = (id: string) => `https://i.ytimg.com/vi/${id}/hqdefault.jpg`;

/** The `source` of messages sent to the bridge page, and of those it sends back. */
export const BRIDGE_OUT = 'vellaris-youtube';
export const BRIDGE_IN = 'vellaris-youtube-bridge';

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
const HOSTS = new Set([
  'youtube.com',
  'www.youtube.com',
  'm.youtube.com',
  'music.youtube.com',
  'youtube-nocookie.com',
  'www.youtube-nocookie.com',
]);

/** The video id of a YouTube address; null when it names none. */
export function youtubeVideoId(address: string | null | undefined): string | null {
  let url: URL;
  try {
    url = new URL((address ?? '').trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  const host = url.hostname.toLowerCase();
  let id: string | null = null;
  if (host === 'youtu.be' || host === 'www.youtu.be') {
    id = url.pathname.split('/')[1] ?? null;
  } else if (HOSTS.has(host)) {
    const [, first, second] = url.pathname.split('/');
    if (first === 'watch') id = url.searchParams.get('v');
    else if (first === 'embed' || first === 'shorts' || first === 'live' || first === 'v') {
      id = second ?? null;
    }
  }
  return id && VIDEO_ID.test(id) ? id : null;
}

/** True when the interface is served by the application itself, not from a web address. */
export const isServedByApplication = (protocol: string): boolean =>
  protocol !== 'http:' && protocol !== 'https:';

export interface YoutubePlayerAddress {
  /** "bridge": the web service's page, talking by window messages; "direct": the embed page. */
  kind: 'bridge' | 'direct';
  src: string;
  /** The only origin whose messages the card believes. */
  origin: string;
}

/**
 * The player address of video `id`. The bridge page is used only when the
 * interface is served by the application and the web service has an
 * address; otherwise the direct embed, which names the page's origin.
 */
export function youtubePlayerAddress(
  id: string,
  options: { bridge: string; servedByApplication: boolean; pageOrigin: string },
): YoutubePlayerAddress {
  if (options.bridge && options.servedByApplication) {
    try {
      const url = new URL(options.bridge);
      url.searchParams.set('v', id);
      url.searchParams.set('bridge', '2');
      return { kind: 'bridge', src: url.toString(), origin: url.origin };
    } catch {
      // An address that does not parse falls back to the direct embed.
    }
  }
  const params = new URLSearchParams({
    enablejsapi: '1',
    origin: options.pageOrigin,
    controls: '0',
    playsinline: '1',
    rel: '0',
  });
  return {
    kind: 'direct',
    src: `${YOUTUBE_EMBED_ORIGIN}/embed/${id}?${params.toString()}`,
    origin: YOUTUBE_EMBED_ORIGIN,
  };
}

export interface PlayerState {
  ready: boolean;
  currentTime: number;
  duration: number;
  playing: boolean;
}

export interface IncomingMessage {
  origin: string;
  source: unknown;
  data: unknown;
}

const finite = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

/**
 * What a window message from the bridge page says, or null when it is not
 * one: it must come from the expected origin, from the card's own frame,
 * and carry the bridge's `source`.
 */
export function readBridge(
  event: IncomingMessage,
  expectedOrigin: string,
  frame: unknown,
): (Partial<PlayerState> & { type: 'ready' | 'state' }) | null {
  if (!frame || event.source !== frame || event.origin !== expectedOrigin) return null;
  let data = event.data;
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data) as unknown;
    } catch {
      return null;
    }
  }
  if (!data || typeof data !== 'object') return null;
  const message = data as Record<string, unknown>;
  if (message.source !== BRIDGE_IN) return null;
  if (message.type !== 'ready' && message.type !== 'state') return null;
  const state: Partial<PlayerState> & { type: 'ready' | 'state' } = { type: message.type };
  const current = finite(message.currentTime);
  const duration = finite(message.duration);
  if (current !== undefined) state.currentTime = current;
  if (duration !== undefined) state.duration = duration;
  if (message.playerState !== undefined) state.playing = message.playerState === 1;
  if (message.type === 'ready') state.ready = true;
  return state;
}

export type BridgeCommand =
  | { type: 'play' | 'pause' | 'mute' | 'unMute' }
  | { type: 'seekTo'; seconds: number }
  | { type: 'setPlaybackRate'; rate: number }
  | { type: 'setVolume'; volume: number };

/** The message a command is sent to the bridge page as. */
export const bridgeMessage = (command: BridgeCommand) => ({ source: BRIDGE_OUT, ...command });

/** The same command in the direct embed's own message form. */
export function directMessage(command: BridgeCommand): string {
  const call = (func: string, args: unknown[] = []) =>
    JSON.stringify({ event: 'command', func, args });
  switch (command.type) {
    case 'play':
      return call('playVideo');
    case 'pause':
      return call('pauseVideo');
    case 'mute':
      return call('mute');
    case 'unMute':
      return call('unMute');
    case 'seekTo':
      return call('seekTo', [command.seconds, true]);
    case 'setPlaybackRate':
      return call('setPlaybackRate', [command.rate]);
    case 'setVolume':
      return call('setVolume', [Math.max(0, Math.min(100, command.volume))]);
  }
}

/**
 * What a message of the direct embed says about its player, or null: it must
 * come from the embed's origin and the card's own frame.
 */
export function readDirectMessage(
  event: IncomingMessage,
  frame: unknown,
): (Partial<PlayerState> & { type: 'ready' | 'state' }) | null {
  if (!frame || event.source !== frame || event.origin !== YOUTUBE_EMBED_ORIGIN) return null;
  if (typeof event.data !== 'string') return null;
  let data: Record<string, unknown>;
  try {
    data = JSON.parse(event.data) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (data.event === 'onReady') return { type: 'ready', ready: true };
  if (data.event !== 'infoDelivery' || !data.info || typeof data.info !== 'object') return null;
  const info = data.info as Record<string, unknown>;
  const state: Partial<PlayerState> & { type: 'state' } = { type: 'state' };
  const current = finite(info.currentTime);
  const duration = finite(info.duration);
  if (current !== undefined) state.currentTime = current;
  if (duration !== undefined) state.duration = duration;
  if (info.playerState !== undefined) state.playing = info.playerState === 1;
  return state;
}
