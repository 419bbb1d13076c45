import { afterEach, describe, expect, it, vi } from 'vitest';

import { FrontmatterCache, RETRY_MS } from './cache';
import type { IndexedFrontmatter } from './cache';

afterEach(() => {
  vi.useRealTimers();
});

/** An index whose answers the test hands out one by one. */
function index() {
  const asks: { ws: string; settle: (rows: IndexedFrontmatter[] | Error) => void }[] = [];
  const cache = new FrontmatterCache(
    (ws) =>
      new Promise((resolve, reject) => {
        asks.push({ ws, settle: (rows) => (rows instanceof Error ? reject(rows) : resolve(rows)) });
      }),
  );
  const answer = async (rows: IndexedFrontmatter[] | Error) => {
    asks.shift()!.settle(rows);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { cache, asks, answer };
}

describe('the frontmatter cache', () => {
  it('loads the workspace and derives locked, pinned, tags and property counts', async () => {
    vi.useFakeTimers();
    const { cache, answer } = index();
    cache.ensure('w1', '/w1');
    expect(cache.ready).toBe(false);
    await answer([
      { id: 'a.md', data: 'locked: true\ntags:\n  - " x "\n  - ""\nstatus: open' },
      { id: 'b.md', data: 'unlocked: true\npinned: true\nstatus: done' },
      { id: '.vellaris/inbox/INB-1.md', data: 'priority: high\nstatus: new' },
    ]);
    expect(cache.ready).toBe(true);
    expect([...cache.lockedSnapshot()]).toEqual(['a.md']);
    expect([...cache.pinnedSnapshot()]).toEqual(['b.md']);
    expect([...cache.tagsSnapshot()]).toEqual([['a.md', ['x']]]);
    expect(Object.fromEntries(cache.propertyCountsSnapshot())).toEqual({
      tags: 1,
      status: 3,
      unlocked: 1,
    });
  });

  it('notifies only the kinds that changed and keeps snapshots while unchanged', async () => {
    vi.useFakeTimers();
    const { cache, answer } = index();
    cache.ensure('w1', '/w1');
    await answer([
      { id: 'a.md', data: 'title: A' },
      { id: 'b.md', data: 'pinned: true' },
    ]);
    const pinned = cache.pinnedSnapshot();
    const told: string[] = [];
    for (const kind of ['locked', 'pinned', 'raw'] as const) {
      cache.subscribe(kind, () => told.push(kind));
    }
    cache.changed('w1', ['a.md']);
    await vi.advanceTimersByTimeAsync(0);
    await answer([
      { id: 'a.md', data: 'title: A\nlocked: true' },
      { id: 'b.md', data: 'pinned: true' },
    ]);
    expect(told.sort()).toEqual(['locked', 'raw']);
    expect(cache.pinnedSnapshot()).toBe(pinned);
    // A full refresh drops what the index no longer has.
    cache.changed('w1');
    await vi.advanceTimersByTimeAsync(0);
    await answer([{ id: 'a.md', data: 'title: A\nlocked: true' }]);
    expect(cache.pinnedSnapshot().size).toBe(0);
    expect(cache.rawOf('b.md')).toBeUndefined();
  });

  it('is ready with nothing after a failed load, and loads again after a second', async () => {
    vi.useFakeTimers();
    const { cache, asks, answer } = index();
    cache.ensure('w1', '/w1');
    await answer(new Error('database busy'));
    expect(cache.ready).toBe(true);
    expect(cache.loadFailed).toBe(true);
    expect(asks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
    expect(asks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await answer(new Error('still busy'));
    expect(cache.loadFailed).toBe(true);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    await answer([{ id: 'a.md', data: 'pinned: true' }]);
    expect([...cache.pinnedSnapshot()]).toEqual(['a.md']);
    expect(cache.loadFailed).toBe(false);
  });

  it('drops an answer that arrives after a workspace switch', async () => {
    vi.useFakeTimers();
    const { cache, asks } = index();
    cache.ensure('w1', '/w1');
    cache.ensure('w2', '/w2');
    const [late, current] = [asks[0]!, asks[1]!];
    current.settle([{ id: 'b.md', data: 'pinned: true' }]);
    await vi.advanceTimersByTimeAsync(0);
    late.settle([{ id: 'a.md', data: 'pinned: true' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect([...cache.pinnedSnapshot()]).toEqual(['b.md']);
    expect(cache.workspaceId).toBe('w2');
  });
});
