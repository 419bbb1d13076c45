import { describe, expect, it } from 'vitest';

import type { PaneSnapshot, SplitPaneActions, Tab } from '@/lib/panes';

import { paneKeyAction } from './usePaneKeys';

const tab = (
  id: number,
  paneId: string,
  order: number,
  contentType: Tab['contentType'] = 'file',
): Tab => ({
  id,
  workspaceId: 'w',
  paneId,
  order,
  contentType,
  fileId: contentType === 'graph' ? null : `${id}.md`,
  category: 'notes',
  title: '',
  isDirty: false,
  isPinned: false,
});

const snapshot = (focusedTabId: number, tabs: Tab[]): PaneSnapshot => ({
  layout: { workspaceId: 'w', rootPaneId: 'p', focusedPaneId: 'p', focusedTabId },
  panes: [
    {
      id: 'p',
      workspaceId: 'w',
      type: 'leaf',
      parentId: null,
      order: 0,
      size: 1,
      activeTabId: focusedTabId,
    },
  ],
  tabs,
  isInitialized: true,
});

/** Actions that record what was asked of them. */
function recorder() {
  const calls: unknown[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve();
    };
  const actions = new Proxy(
    {},
    { get: (_target, name) => record(String(name)) },
  ) as SplitPaneActions;
  return { calls, actions };
}

const key = (code: string, extra: Partial<KeyboardEvent> = {}) => ({
  code,
  key: '',
  ctrlKey: true,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...extra,
});

const three = [tab(1, 'p', 0), tab(2, 'p', 1), tab(3, 'p', 2, 'graph')];

describe('pane keys', () => {
  it.each([
    {
      what: 'Ctrl+W closes the focused tab',
      event: key('KeyW'),
      focused: 2,
      call: ['closeTab', 2],
    },
    {
      what: 'Ctrl+2 activates the second tab',
      event: key('Digit2'),
      focused: 1,
      call: ['activateTab', 2, 'p'],
    },
    {
      what: 'Ctrl+Tab wraps to the first tab',
      event: key('Tab'),
      focused: 3,
      call: ['activateTab', 1, 'p'],
    },
    {
      what: 'Ctrl+[ goes back',
      event: key('BracketLeft'),
      focused: 1,
      call: ['navigate', 'p', -1],
    },
    {
      what: 'Ctrl+\\ duplicates a note to the right',
      event: key('Backslash'),
      focused: 1,
      call: [
        'splitPane',
        {
          paneId: 'p',
          direction: 'horizontal',
          tabOperation: { type: 'duplicate', sourceTab: three[0] },
        },
      ],
    },
    {
      what: 'Ctrl+| moves the graph below',
      event: key('Backslash', { shiftKey: true, key: '|' }),
      focused: 3,
      call: [
        'splitPane',
        { paneId: 'p', direction: 'vertical', tabOperation: { type: 'move', tabId: 3 } },
      ],
    },
    {
      what: 'Ctrl+T opens a new empty tab',
      event: key('KeyT'),
      focused: 1,
      call: [
        'createOrActivateTab',
        { contentType: 'file', fileId: null, title: 'New Tab', forceCreate: true, paneId: 'p' },
      ],
    },
  ])('$what', async ({ event, focused, call }) => {
    const { calls, actions } = recorder();
    const run = paneKeyAction(event, snapshot(focused, three), actions);
    expect(run).not.toBeNull();
    await run!();
    expect(calls).toEqual([call]);
  });

  it.each([
    { what: 'without Ctrl', event: key('KeyW', { ctrlKey: false }), tabs: three },
    { what: 'Ctrl+Shift+2', event: key('Digit2', { shiftKey: true }), tabs: three },
    { what: 'Ctrl+Alt+W', event: key('KeyW', { altKey: true }), tabs: three },
    { what: 'Ctrl+Tab with one tab', event: key('Tab'), tabs: [three[0]!] },
  ])('leaves $what alone', ({ event, tabs }) => {
    expect(paneKeyAction(event, snapshot(1, tabs), recorder().actions)).toBeNull();
  });
});
