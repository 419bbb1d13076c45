import type { HostEvent, Plugins, Unlisten } from '@/host';
import { isRecord } from '@/lib/read';
import { closeRefusal, flushAll } from '@/lib/lifecycle';

// The page's side of closing a window. The host raises
// `window://close-requested` {requestId} and waits (briefly) for the page's
// answer: the page first saves what is pending (every registered flush: the
// store's write, later the editors' saves), then asks its close guards and
// answers whether the window may close. `pagehide` flushes as a last resort,
// for a close that did not ask.

export const CLOSE_REQUESTED = 'window://close-requested';
/** Window event with the refusal's text as `detail`, for the page to show. */
export const CLOSE_REFUSED = 'vellaris:close-refused';

export interface CloseChannel {
  listen(event: string, handler: (event: HostEvent) => void): Promise<Unlisten>;
  /** `plugin:window|answer_close_request`. */
  answer(args: Plugins['window|answer_close_request']['args']): Promise<unknown>;
}

/** Answers one close request; resolves with whether the window may close. */
export async function answerCloseRequest(
  channel: CloseChannel,
  payload: unknown,
  win?: Window,
): Promise<boolean> {
  await flushAll();
  const refusal = await closeRefusal();
  if (refusal !== null) win?.dispatchEvent(new CustomEvent(CLOSE_REFUSED, { detail: refusal }));
  const requestId = isRecord(payload) ? payload.requestId : undefined;
  // A host that asks without an id does not wait for an answer.
  if (typeof requestId === 'number') {
    await channel.answer({ requestId, allow: refusal === null }).catch(() => undefined);
  }
  return refusal === null;
}

/** Handles this window's close requests and flushes on `pagehide`; answers a stop function. */
export async function handleCloseRequests(channel: CloseChannel, win: Window): Promise<Unlisten> {
  const pagehide = () => {
    flushAll().catch(() => undefined);
  };
  win.addEventListener('pagehide', pagehide);
  const unlisten = await channel.listen(CLOSE_REQUESTED, ({ payload }) => {
    answerCloseRequest(channel, payload, win).catch(() => undefined);
  });
  return () => {
    win.removeEventListener('pagehide', pagehide);
    unlisten();
  };
}
