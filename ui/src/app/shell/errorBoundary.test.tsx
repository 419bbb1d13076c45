// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { configureStore } from '@reduxjs/toolkit';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { rootReducer } from '@/lib/store/rootReducer';

import { ResetBudget, isTransientError } from './errorRecovery';
import { ShellErrorBoundary } from './ShellErrorBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('transient errors', () => {
  it.each([
    { error: new Error("Failed to execute 'removeChild' on 'Node'"), transient: true },
    { error: new Error('The object can not be found here.'), transient: true },
    {
      error: Object.assign(new Error('x'), { stack: 'at commitPlacement (react-dom)' }),
      transient: true,
    },
    { error: new Error('Cannot read properties of undefined'), transient: false },
    { error: 'plain text', transient: false },
  ])('$error is transient: $transient', ({ error, transient }) => {
    expect(isTransientError(error)).toBe(transient);
  });

  it('allows three resets within a second, then refuses until the second has passed', () => {
    const budget = new ResetBudget();
    expect([0, 100, 200, 300].map((at) => budget.take(at))).toEqual([true, true, true, false]);
    expect(budget.take(1001)).toBe(true);
  });
});

const silence = (event: ErrorEvent) => event.preventDefault();

describe('the shell error boundary', () => {
  let container: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // The errors are the point of the test; keep jsdom from reporting each one.
    window.addEventListener('error', silence);
    container = document.createElement('div');
    document.body.append(container);
  });
  afterEach(() => {
    container.remove();
    window.removeEventListener('error', silence);
    vi.useRealTimers();
  });

  it('stops resetting a transient error that keeps coming back and shows the error page', async () => {
    let renders = 0;
    function AlwaysFails(): never {
      renders += 1;
      throw new Error("Failed to execute 'insertBefore' on 'Node'");
    }
    const store = configureStore({ reducer: rootReducer });
    const root = createRoot(container);
    await act(async () => {
      root.render(
        <Provider store={store}>
          <ShellErrorBoundary onGoHome={() => undefined}>
            <AlwaysFails />
          </ShellErrorBoundary>
        </Provider>,
      );
    });
    for (let tick = 0; tick < 10; tick += 1) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1);
      });
    }
    expect(container.textContent).toContain('Hmm, an unexpected error occured!');
    expect(container.textContent).toContain('insertBefore');
    const rendersAtPage = renders;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(renders).toBe(rendersAtPage);
    act(() => root.unmount());
  });
});
