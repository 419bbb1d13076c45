import { describe, expect, it, vi } from 'vitest';

import { FrontmatterCache } from './cache';
import type { IndexedFrontmatter } from './cache';
import { cacheStatusFor, noteLockState } from './useNoteLocked';
import type { CacheStatus } from './useNoteLocked';

describe('whether a note is locked', () => {
  it.each<[CacheStatus, boolean, boolean | undefined, boolean | undefined]>([
    // The cache decides once it is ready, whatever the note's own flag says.
    ['ready', true, false, true],
    ['ready', false, true, false],
    // While it loads, and where it cannot answer, the note's own flag decides once it is read.
    ['loading', true, false, false],
    ['loading', false, true, true],
    ['loading', true, undefined, undefined],
    ['unavailable', false, true, true],
    ['unavailable', false, false, false],
    ['unavailable', true, undefined, undefined],
  ])('cache %s, locked in it %s, own flag %s: %s', (status, inCache, own, expected) => {
    expect(noteLockState(status, inCache, own)).toBe(expected);
  });

  it('asks the cache only of its own workspace, and not after a failed read', async () => {
    vi.useFakeTimers();
    try {
      const answers: ((rows: IndexedFrontmatter[] | Error) => void)[] = [];
      const cache = new FrontmatterCache(
        () =>
          new Promise((resolve, reject) => {
            answers.push((rows) => (rows instanceof Error ? reject(rows) : resolve(rows)));
          }),
      );
      expect(cacheStatusFor(cache, 'w1')).toBe('unavailable');
      cache.ensure('w1', '/w1');
      expect(cacheStatusFor(cache, 'w1')).toBe('loading');
      expect(cacheStatusFor(cache, 'w2')).toBe('unavailable');
      expect(cacheStatusFor(cache, '')).toBe('unavailable');
      answers.shift()!(new Error('database busy'));
      await vi.advanceTimersByTimeAsync(0);
      expect(cacheStatusFor(cache, 'w1')).toBe('unavailable');
      await vi.advanceTimersByTimeAsync(1000);
      answers.shift()!([]);
      await vi.advanceTimersByTimeAsync(0);
      expect(cacheStatusFor(cache, 'w1')).toBe('ready');
    } finally {
      vi.useRealTimers();
    }
  });
});
