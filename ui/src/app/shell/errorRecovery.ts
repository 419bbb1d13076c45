// Some renderer errors come from the DOM changing under React (extensions,
// the web view's own text services) and go away when the tree renders again.
// Those reset the boundary; everything else, or a reset that keeps coming
// back, shows the error page.

const TRANSIENT_MESSAGES = ['The object can not be found here', 'insertBefore', 'removeChild'];
const TRANSIENT_STACKS = ['insertBefore', 'commitPlacement', 'Properties'];

export function isTransientError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error);
  const stack = error instanceof Error ? (error.stack ?? '') : '';
  return (
    TRANSIENT_MESSAGES.some((text) => message.includes(text)) ||
    TRANSIENT_STACKS.some((text) => stack.includes(text))
  );
}

/** At most `limit` automatic resets within any `windowMs`; past that an error is shown. */
export class ResetBudget {
  private resets: number[] = [];

  constructor(
    private readonly limit = 3,
    private readonly windowMs = 1000,
  ) {}

  /** Takes one reset if the budget allows it at time `now`. */
  take(now: number): boolean {
    this.resets = this.resets.filter((at) => now - at < this.windowMs);
    if (this.resets.length >= this.limit) return false;
    this.resets.push(now);
    return true;
  }
}

/** One budget per window: a route's boundary and the shell's count together. */
export const windowResetBudget = new ResetBudget();

/** Whether an error should reset its boundary now rather than show the error page. */
export function shouldResetAutomatically(
  error: unknown,
  budget: ResetBudget = windowResetBudget,
  now: number = Date.now(),
): boolean {
  return isTransientError(error) && budget.take(now);
}
