// @vitest-environment jsdom
import 'fake-indexeddb/auto';

import { QueryClientProvider } from '@tanstack/react-query';
import Dexie, * as dexie from 'dexie';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { STARTUP_READY_CLASS, STARTUP_READY_EVENT } from '@/lib/startup';

import { dropDatabaseObject, workspaceDatabase } from './database';
import { createQueryClient, dbKeys } from './queryClient';
import type { WorkspaceDatabase } from './schema';
import { useDbQuery } from './useDbQuery';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The real liveQuery, watched: how many subscriptions open and close.
const live = vi.hoisted(() => ({ subscribed: 0, closed: 0 }));
vi.mock('dexie', async (importOriginal) => {
  const actual = await importOriginal<typeof dexie>();
  return {
    ...actual,
    liveQuery: vi.fn(<T,>(read: () => T | Promise<T>) => {
      const observable = actual.liveQuery(read);
      return {
        subscribe: (observer: Parameters<typeof observable.subscribe>[0]) => {
          live.subscribed += 1;
          const subscription = observable.subscribe(observer);
          return {
            get closed() {
              return subscription.closed;
            },
            unsubscribe: () => {
              live.closed += 1;
              subscription.unsubscribe();
            },
          };
        },
      };
    }),
  };
});

let ws: string;
let db: WorkspaceDatabase;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  ws = crypto.randomUUID();
  db = workspaceDatabase(ws);
  live.subscribed = 0;
  live.closed = 0;
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  document.documentElement.classList.add(STARTUP_READY_CLASS);
});

afterEach(async () => {
  act(() => root.unmount());
  container.remove();
  document.documentElement.classList.remove(STARTUP_READY_CLASS);
  dropDatabaseObject(ws);
  await Dexie.delete(ws);
});

const readNames = (database: WorkspaceDatabase) =>
  database.file.toArray().then((rows) => rows.map((row) => row.id).join(','));

function Names({ label }: { label: string }) {
  const { data, isLoading } = useDbQuery(dbKeys.allFiles(ws), readNames);
  return <p data-label={label}>{isLoading ? 'loading' : `[${data ?? ''}]`}</p>;
}

const texts = () => [...container.querySelectorAll('p')].map((p) => p.textContent);

async function until(check: () => boolean): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out; showing ${texts().join(' | ')}`);
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
}

describe('live database queries', () => {
  it('share one subscription per key, follow writes, and close when the last user leaves', async () => {
    const client = createQueryClient();
    await db.file.put({ id: 'a.md', name: 'a.md', file_type: 'file', category: 'notes' });
    const render = (count: number) =>
      act(() =>
        root.render(
          <QueryClientProvider client={client}>
            {Array.from({ length: count }, (_, index) => (
              <Names key={index} label={String(index)} />
            ))}
          </QueryClientProvider>,
        ),
      );

    render(2);
    expect(texts()).toEqual(['loading', 'loading']);
    await until(() => texts().every((text) => text === '[a.md]'));
    expect(vi.mocked(dexie.liveQuery)).toHaveBeenCalledTimes(1);
    expect(live.subscribed).toBe(1);

    await act(() =>
      db.file.put({ id: 'b.md', name: 'b.md', file_type: 'file', category: 'notes' }),
    );
    await until(() => texts().every((text) => text === '[a.md,b.md]'));

    render(1);
    expect(live.closed).toBe(0);
    render(0);
    expect(live.closed).toBe(1);
  });

  it('while start-up paints, serves a cached key and subscribes only once the frame is revealed', async () => {
    const client = createQueryClient();
    client.setQueryData(dbKeys.allFiles(ws), 'cached');
    document.documentElement.classList.remove(STARTUP_READY_CLASS);
    await db.file.put({ id: 'a.md', name: 'a.md', file_type: 'file', category: 'notes' });

    act(() =>
      root.render(
        <QueryClientProvider client={client}>
          <Names label="one" />
        </QueryClientProvider>,
      ),
    );
    expect(texts()).toEqual(['[cached]']);
    expect(live.subscribed).toBe(0);

    document.documentElement.classList.add(STARTUP_READY_CLASS);
    act(() => window.dispatchEvent(new Event(STARTUP_READY_EVENT)));
    await until(() => texts()[0] === '[a.md]');
    expect(live.subscribed).toBe(1);
  });
});
