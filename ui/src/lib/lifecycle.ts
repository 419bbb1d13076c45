import { useEffect, useRef } from 'react';

// What must happen before a window goes away. Anything holding unsaved work
// (the store's pending write, an editor's pending save) registers a flush;
// a page that must not close yet registers a close guard, which answers why.
// The window's close request runs every flush, then asks the guards.

export type Flush = () => unknown;
/** Answers null to let the window close, or the reason it must stay open. */
export type CloseGuard = () => string | null | Promise<string | null>;

const flushes = new Set<Flush>();
const guards = new Set<CloseGuard>();

export function registerFlush(flush: Flush): () => void {
  flushes.add(flush);
  return () => flushes.delete(flush);
}

export function registerCloseGuard(guard: CloseGuard): () => void {
  guards.add(guard);
  return () => guards.delete(guard);
}

/** Runs every registered flush and waits for all of them; failures are theirs to retry. */
export async function flushAll(): Promise<void> {
  await Promise.allSettled([...flushes].map(async (flush) => flush()));
}

/** The first refusal of a close guard, or null when the window may close. */
export async function closeRefusal(): Promise<string | null> {
  for (const guard of [...guards]) {
    try {
      const reason = await guard();
      if (reason) return reason;
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  }
  return null;
}

/** Registers `flush` while the component is mounted (the latest one is called). */
export function useFlushOnClose(flush: Flush): void {
  const latest = useRef(flush);
  latest.current = flush;
  useEffect(() => registerFlush(() => latest.current()), []);
}

/** Registers `guard` while the component is mounted (the latest one is asked). */
export function useCloseGuard(guard: CloseGuard): void {
  const latest = useRef(guard);
  latest.current = guard;
  useEffect(() => registerCloseGuard(() => latest.current()), []);
}
