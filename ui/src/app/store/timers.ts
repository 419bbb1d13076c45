/** A call that waits until `wait` ms pass without a new request, but never more than `maxWait` ms. */
export interface Debounced {
  schedule(): void;
  cancel(): void;
  pending(): boolean;
}

export function debounced(run: () => void, wait: number, maxWait: number): Debounced {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let firstRequest: number | undefined;
  const fire = () => {
    timer = undefined;
    firstRequest = undefined;
    run();
  };
  return {
    schedule() {
      const now = Date.now();
      firstRequest ??= now;
      if (timer !== undefined) clearTimeout(timer);
      const delay = Math.max(0, Math.min(wait, firstRequest + maxWait - now));
      timer = setTimeout(fire, delay);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      firstRequest = undefined;
    },
    pending: () => timer !== undefined,
  };
}
