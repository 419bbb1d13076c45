import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';

/** Where a benchmark writes its profiles, and whether as a trace instead of CPU samples. */
export interface ProfileOptions {
  folder: string | undefined;
  trace: boolean;
  /** CPU sampling interval in microseconds. */
  interval: number;
}

/**
 * Runs `run`, recording it as `<name>.cpuprofile` (or `<name>.trace.json`) in
 * the folder when one is given; otherwise just runs it.
 */
export async function profiled<T>(
  page: Page,
  name: string,
  options: ProfileOptions,
  run: () => Promise<T>,
): Promise<T> {
  const { folder } = options;
  if (!folder) return run();
  mkdirSync(folder, { recursive: true });
  if (options.trace) {
    const browser = page.context().browser()!;
    await browser.startTracing(page, {
      path: join(folder, `${name}.trace.json`),
      categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink'],
    });
    try {
      return await run();
    } finally {
      await browser.stopTracing();
    }
  }
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: options.interval });
  await session.send('Profiler.start');
  try {
    return await run();
  } finally {
    const { profile } = await session.send('Profiler.stop');
    writeFileSync(join(folder, `${name}.cpuprofile`), JSON.stringify(profile));
    await session.detach();
  }
}
