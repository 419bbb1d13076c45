// @vitest-environment jsdom
import { configureStore, createReducer } from '@reduxjs/toolkit';
import type { UnknownAction } from '@reduxjs/toolkit';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  CLEAR_UNSUPPORTED_FILE_NOTIFICATION,
  OPEN_SETTINGS_DIALOG,
  SET_UNSUPPORTED_FILE_NOTIFICATION,
} from '@/lib/store/commandActions';

import { UnsupportedFileBanner } from './UnsupportedFileBanner';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The store's own flag, as the window's command slice keeps it.
const notification = createReducer({ show: false, extension: '' }, (builder) => {
  builder
    .addCase(SET_UNSUPPORTED_FILE_NOTIFICATION, (_state, { payload }) => ({
      show: true,
      extension: payload.extension,
    }))
    .addCase(CLEAR_UNSUPPORTED_FILE_NOTIFICATION, () => ({ show: false, extension: '' }));
});

let container: HTMLDivElement;
let actions: UnknownAction[];

function mount() {
  actions = [];
  const store = configureStore({
    reducer: {
      appCommands: (
        state: { unsupportedFileNotification: unknown } | undefined,
        action: UnknownAction,
      ) => {
        actions.push(action);
        return {
          unsupportedFileNotification: notification(
            state?.unsupportedFileNotification as never,
            action,
          ),
        };
      },
    },
  });
  const root = createRoot(container);
  act(() =>
    root.render(
      <Provider store={store}>
        <UnsupportedFileBanner />
      </Provider>,
    ),
  );
  return { store, root };
}

const banner = () => container.querySelector('[data-testid="unsupported-file-banner"]');

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.append(container);
});

afterEach(() => {
  vi.useRealTimers();
  container.remove();
});

describe('the unsupported-file banner', () => {
  it('shows 100 ms after the notice, for 8 s', () => {
    const { store, root } = mount();
    act(() => {
      store.dispatch(SET_UNSUPPORTED_FILE_NOTIFICATION({ extension: 'xyz' }));
    });
    act(() => vi.advanceTimersByTime(99));
    expect(banner()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(banner()?.textContent).toContain('Unsupported file extension');
    expect(banner()?.querySelector('code')?.textContent).toBe('xyz');
    act(() => vi.advanceTimersByTime(7999));
    expect(banner()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(banner()).toBeNull();
    act(() => root.unmount());
  });

  it('"Go to Settings" opens the files settings and closes the banner', () => {
    const { store, root } = mount();
    act(() => {
      store.dispatch(SET_UNSUPPORTED_FILE_NOTIFICATION({ extension: 'xyz' }));
    });
    act(() => vi.advanceTimersByTime(100));
    const button = [...container.querySelectorAll('button')].find(
      (each) => each.textContent === 'Go to Settings',
    );
    act(() => button!.click());
    expect(actions).toContainEqual(OPEN_SETTINGS_DIALOG({ selectedSetting: 'files' }));
    expect(banner()).toBeNull();
    act(() => root.unmount());
  });
});
