// Requests to show a heading, kept per tab until that tab's editor has its note.
const requests = new Map<number | string, string>();
const listeners = new Map<number | string, Set<() => void>>();

/** Asks the tab's editor to go to the heading `anchor` once it shows its note. */
export function requestHeading(tabId: number | string, anchor: string): void {
  requests.set(tabId, anchor);
  for (const listener of [...(listeners.get(tabId) ?? [])]) listener();
}

/** The tab's pending anchor, taken away. */
export function takeHeadingRequest(tabId: number | string): string | undefined {
  const anchor = requests.get(tabId);
  requests.delete(tabId);
  return anchor;
}

export const hasHeadingRequest = (tabId: number | string): boolean => requests.has(tabId);

export function onHeadingRequest(tabId: number | string, listener: () => void): () => void {
  let set = listeners.get(tabId);
  if (!set) listeners.set(tabId, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(tabId);
  };
}
