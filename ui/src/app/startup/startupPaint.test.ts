// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { STARTUP_READY_CLASS, STARTUP_READY_EVENT, createStartupPaint } from './startupPaint';

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  document.documentElement.className = '';
  document.body.innerHTML = '<div id="startup-shell"></div>';
});

afterEach(() => vi.useRealTimers());

function paintWithReveals() {
  const paint = createStartupPaint(window);
  const reveals = vi.fn();
  window.addEventListener(STARTUP_READY_EVENT, reveals);
  return { paint, reveals, stop: () => window.removeEventListener(STARTUP_READY_EVENT, reveals) };
}

describe('start-up paint', () => {
  it('reveals once, after a ready mark, when no blocker is held', async () => {
    const { paint, reveals, stop } = paintWithReveals();
    const release = paint.hold('editor-document');
    paint.markReady();
    await vi.advanceTimersByTimeAsync(500);
    expect(reveals).not.toHaveBeenCalled();
    expect(document.getElementById('startup-shell')).not.toBeNull();
    release();
    await vi.advanceTimersByTimeAsync(150);
    expect(reveals).toHaveBeenCalledTimes(1);
    expect(document.documentElement.classList.contains(STARTUP_READY_CLASS)).toBe(true);
    expect(document.getElementById('startup-shell')).toBeNull();
    paint.markReady();
    await vi.advanceTimersByTimeAsync(500);
    expect(reveals).toHaveBeenCalledTimes(1);
    stop();
  });

  it('does nothing before the shell marks itself ready', async () => {
    const { paint, reveals, stop } = paintWithReveals();
    paint.hold('notes-tree')();
    await vi.advanceTimersByTimeAsync(1000);
    expect(reveals).not.toHaveBeenCalled();
    stop();
  });

  it('the fallback reveals although blockers never release, and later holds are free', () => {
    const { paint, reveals, stop } = paintWithReveals();
    paint.hold('workspace-layout');
    paint.markReady();
    paint.fallbackReveal();
    expect(reveals).toHaveBeenCalledTimes(1);
    expect(paint.isRevealed()).toBe(true);
    paint.hold('chat-history')();
    expect(reveals).toHaveBeenCalledTimes(1);
    stop();
  });
});
