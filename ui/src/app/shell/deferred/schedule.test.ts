import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { BACKGROUND_INTEGRATIONS, EVENT_BRIDGES, scheduleGroup } from './schedule';
import type { GroupClock, GroupTiming } from './schedule';

/** Timers from vitest's fake clock; idle callbacks that fire when the test says so. */
function clock(withIdle: boolean) {
  const idle = new Map<number, () => void>();
  let next = 1;
  const c: GroupClock = {
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  if (withIdle) {
    c.requestIdleCallback = (run) => {
      idle.set(next, run);
      return next++;
    };
    c.cancelIdleCallback = (handle) => idle.delete(handle as number);
  }
  const goIdle = () => {
    for (const run of [...idle.values()]) run();
    idle.clear();
  };
  return { c, goIdle, pendingIdle: () => idle.size };
}

describe('scheduleGroup', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const cases: {
    case: string;
    timing: GroupTiming;
    withIdle: boolean;
    idleAt?: number;
    mountsAt: number;
  }[] = [
    { case: 'bridges without idle time', timing: EVENT_BRIDGES, withIdle: true, mountsAt: 250 },
    {
      case: 'bridges on an idle moment',
      timing: EVENT_BRIDGES,
      withIdle: true,
      idleAt: 10,
      mountsAt: 10,
    },
    {
      case: 'bridges without requestIdleCallback',
      timing: EVENT_BRIDGES,
      withIdle: false,
      mountsAt: 250,
    },
    {
      case: 'background without idle time',
      timing: BACKGROUND_INTEGRATIONS,
      withIdle: true,
      mountsAt: 2500,
    },
    // An idle moment before the delay has not armed anything yet.
    {
      case: 'background idle before its delay',
      timing: BACKGROUND_INTEGRATIONS,
      withIdle: true,
      idleAt: 500,
      mountsAt: 2500,
    },
    {
      case: 'background idle after its delay',
      timing: BACKGROUND_INTEGRATIONS,
      withIdle: true,
      idleAt: 1200,
      mountsAt: 1200,
    },
    {
      case: 'background without requestIdleCallback',
      timing: BACKGROUND_INTEGRATIONS,
      withIdle: false,
      mountsAt: 2500,
    },
  ];

  it.each(cases)('$case mounts once at $mountsAt ms', ({ timing, withIdle, idleAt, mountsAt }) => {
    const { c, goIdle } = clock(withIdle);
    const mounted: number[] = [];
    const start = Date.now();
    scheduleGroup(c, timing, () => mounted.push(Date.now() - start));
    if (idleAt !== undefined) {
      vi.advanceTimersByTime(idleAt);
      goIdle();
    }
    vi.advanceTimersByTime(5000);
    goIdle();
    expect(mounted).toEqual([mountsAt]);
  });

  it('mounts nothing once cancelled', () => {
    const { c, goIdle, pendingIdle } = clock(true);
    const mount = vi.fn();
    const cancel = scheduleGroup(c, BACKGROUND_INTEGRATIONS, mount);
    vi.advanceTimersByTime(1500);
    expect(pendingIdle()).toBe(1);
    cancel();
    goIdle();
    vi.advanceTimersByTime(5000);
    expect(mount).not.toHaveBeenCalled();
  });
});
