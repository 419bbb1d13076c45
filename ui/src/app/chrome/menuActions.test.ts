// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { JSDOM } from 'jsdom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installHost, keyValueStore, MemoryHost } from '@/host';
import { dismissNotices, shownNotices } from '@/lib/notices';
import { SET_APP_SETTINGS, SET_FOCUSED_INBOX_ITEM_ID, SET_ZOOM_LEVEL } from '@/lib/store/actions';
import { registerEditor, unregisterEditor } from '@/lib/store/editorRegistry';
import { editor } from '@/lib/store/smallSlices';
import { STORE_FILE } from '@/lib/store/storeFile';

import { loadAppStore } from '../store/createAppStore';
import type { LoadedStore } from '../store/createAppStore';
import { actionSlots } from './actionSlots';
import type { CreateTabRequest, FocusedTab } from './actionSlots';
import { noteToCopy, runMenuAction } from './menuActions';
import type { MenuAction } from './menuActions';

const W1 = 'w1';
const W2 = 'w2';

const stored = (settings: Record<string, unknown> = {}) => ({
  config: {
    workspaces: {
      [W1]: { uuid: W1, name: 'Work', path: '/notes/w1', order: 0 },
      [W2]: { uuid: W2, name: 'Home', path: '/notes/w2', order: 1 },
    },
  },
  workspace: {
    [W1]: { uuid: W1, name: 'Work', path: '/notes/w1', order: 0, settings, recentlySearched: [] },
    [W2]: {
      uuid: W2,
      name: 'Home',
      path: '/notes/w2',
      order: 1,
      settings: {},
      recentlySearched: [],
    },
  },
  git: {},
  graph: {},
});

interface Setup {
  /** The window's workspace; "" for none. */
  current?: string;
  focused?: FocusedTab | null;
  listNote?: string | null;
  settings?: Record<string, unknown>;
  prepare?: (loaded: LoadedStore) => void;
}

interface Outcome {
  host: MemoryHost;
  loaded: LoadedStore;
  tabs: [string, CreateTabRequest][];
  made: string[];
  navigated: string[];
  events: { type: string; detail: unknown }[];
  notices: string[];
}

const opened: LoadedStore[] = [];

async function run(menu: MenuAction, setup: Setup = {}): Promise<Outcome> {
  const host = new MemoryHost({ store: stored(setup.settings) });
  host.handle('open_note_in_new_window', () => ({ action: 'created', window_label: 'note-1' }));
  for (const name of ['chat_history', 'clear_workspace_embeddings', 'clear_workspace_state']) {
    host.handle(name, () => null);
  }
  host.handle('open_quick_capture_window', () => ({ action: 'shown', window_label: 'qc' }));
  const transport = host.window('main');
  installHost(transport);
  const storage = () => new JSDOM('', { url: 'http://localhost/' }).window;
  const local = storage().localStorage;
  const session = storage().sessionStorage;
  session.setItem(
    'vellaris:window-local-config',
    JSON.stringify({ lastUsedWorkspace: setup.current ?? W1 }),
  );
  const loaded = await loadAppStore({
    channel: transport,
    storeFile: await keyValueStore.open(STORE_FILE, transport),
    storage: { session, local, label: 'main' },
  });
  opened.push(loaded);
  setup.prepare?.(loaded);

  const outcome: Outcome = {
    host,
    loaded,
    tabs: [],
    made: [],
    navigated: [],
    events: [],
    notices: [],
  };
  actionSlots.focusedTab = async () => setup.focused ?? null;
  actionSlots.activeListNote = () => setup.listNote ?? null;
  actionSlots.openTab = async (uuid, request) => {
    outcome.tabs.push([uuid, request]);
  };
  actionSlots.newNote = async (uuid, folder) => {
    outcome.made.push(`note ${uuid} "${folder}"`);
  };
  actionSlots.newFolder = async (uuid, folder) => {
    outcome.made.push(`folder ${uuid} "${folder}"`);
  };
  actionSlots.syncNow = async (uuid) => {
    outcome.made.push(`sync ${uuid}`);
  };
  actionSlots.pullChanges = async (uuid) => {
    outcome.made.push(`pull ${uuid}`);
  };
  actionSlots.openAskPanel = () => outcome.made.push('ask panel');
  const record = (event: Event) =>
    outcome.events.push({ type: event.type, detail: (event as CustomEvent).detail ?? null });
  const names = ['export-note', 'vellaris-open-inline-writing-assistant'];
  for (const name of names) window.addEventListener(name, record);
  try {
    await runMenuAction(
      {
        getState: loaded.store.getState,
        dispatch: loaded.store.dispatch,
        navigate: (path) => outcome.navigated.push(path),
        reload: () => outcome.made.push('reload'),
      },
      menu,
    );
  } finally {
    for (const name of names) window.removeEventListener(name, record);
  }
  outcome.notices = shownNotices().map((notice) =>
    [notice.title, notice.description, notice.action?.label].filter(Boolean).join(' / '),
  );
  return outcome;
}

const noteTab: FocusedTab = { contentType: 'file', fileId: 'Projects/Plan.md', title: 'The plan' };
const topNoteTab: FocusedTab = { contentType: 'file', fileId: 'Top.md' };
const hideAi = { interface: { hideAi: true, fontSize: 15 } };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 2, 7, 9, 30));
});

afterEach(async () => {
  vi.useRealTimers();
  dismissNotices();
  for (const loaded of opened.splice(0)) await loaded.dispose();
});

describe('runMenuAction', () => {
  const nav = { openedViaNavigation: true };
  it.each<{ case: string; menu: MenuAction; setup?: Setup; tabs: [string, CreateTabRequest][] }>([
    {
      case: 'goto-daily opens today',
      menu: { action: 'goto-daily' },
      tabs: [
        [W1, { ...nav, fileId: 'Daily/2026-03-07.md', contentType: 'file', category: 'daily' }],
      ],
    },
    {
      case: 'goto-notes',
      menu: { action: 'goto-notes' },
      tabs: [
        [W1, { ...nav, fileId: null, contentType: 'file', category: 'notes', title: 'Notes' }],
      ],
    },
    {
      case: 'goto-templates',
      menu: { action: 'goto-templates' },
      tabs: [
        [
          W1,
          { ...nav, fileId: null, contentType: 'file', category: 'templates', title: 'Templates' },
        ],
      ],
    },
    {
      case: 'goto-graph',
      menu: { action: 'goto-graph' },
      tabs: [[W1, { ...nav, fileId: null, contentType: 'graph' }]],
    },
    {
      case: 'goto-views',
      menu: { action: 'goto-views' },
      tabs: [
        [W1, { ...nav, fileId: null, contentType: 'view', category: 'views', title: 'Views' }],
      ],
    },
    {
      case: 'goto-daily without a workspace',
      menu: { action: 'goto-daily' },
      setup: { current: '' },
      tabs: [],
    },
    {
      case: 'open-inbox on the focused inbox item',
      menu: { action: 'open-inbox' },
      setup: {
        prepare: ({ store }) => store.dispatch(SET_FOCUSED_INBOX_ITEM_ID('Inbox/INB-3.md')),
      },
      tabs: [
        [
          W1,
          {
            ...nav,
            fileId: 'Inbox/INB-3.md',
            contentType: 'inbox',
            category: 'inbox',
            title: 'Inbox',
          },
        ],
      ],
    },
    {
      case: 'open-inbox while the inbox is the focused tab',
      menu: { action: 'open-inbox' },
      setup: { focused: { contentType: 'inbox', fileId: null } },
      tabs: [],
    },
    {
      case: 'open-inbox-item on the trimmed id',
      menu: { action: 'open-inbox-item', fileId: '  Inbox/INB-9.md ' },
      tabs: [
        [
          W1,
          {
            ...nav,
            fileId: 'Inbox/INB-9.md',
            contentType: 'inbox',
            category: 'inbox',
            title: 'Inbox',
          },
        ],
      ],
    },
    {
      case: 'open-inbox-item without an id',
      menu: { action: 'open-inbox-item', fileId: '  ' },
      tabs: [],
    },
  ])('$case', async ({ menu, setup, tabs }) => {
    const outcome = await run(menu, setup);
    expect(outcome.tabs).toEqual(tabs);
    if (menu.action.startsWith('open-inbox')) {
      expect(outcome.navigated).toEqual(tabs.length ? ['/workspace/w1/notes'] : []);
    }
  });

  it.each<{ case: string; menu: MenuAction; setup?: Setup; made: string[] }>([
    {
      case: "new-note in the focused note's folder",
      menu: { action: 'new-note' },
      setup: { focused: noteTab },
      made: ['note w1 "Projects"'],
    },
    {
      case: 'new-folder at the top for a top-level note',
      menu: { action: 'new-folder' },
      setup: { focused: topNoteTab },
      made: ['folder w1 ""'],
    },
    { case: 'new-note without a focused tab', menu: { action: 'new-note' }, made: ['note w1 ""'] },
    {
      case: 'new-note without a workspace',
      menu: { action: 'new-note' },
      setup: { current: '' },
      made: [],
    },
    { case: 'sync-now', menu: { action: 'sync-now' }, made: ['sync w1'] },
    { case: 'pull-changes', menu: { action: 'pull-changes' }, made: ['pull w1'] },
    { case: 'ask-vellaris with AI shown', menu: { action: 'ask-vellaris' }, made: ['ask panel'] },
    {
      case: 'ask-vellaris with AI hidden',
      menu: { action: 'ask-vellaris' },
      setup: { settings: hideAi },
      made: [],
    },
  ])('$case', async ({ menu, setup, made }) => {
    expect((await run(menu, setup)).made).toEqual(made);
  });

  it.each<{
    case: string;
    menu: MenuAction;
    setup?: Setup;
    clipboard: string[];
    notices: string[];
  }>([
    {
      case: 'copy-vellaris-url of the payload note',
      menu: { action: 'copy-vellaris-url', fileId: 'Plans/Q3.md' },
      setup: { focused: noteTab, listNote: 'Other.md' },
      clipboard: ['vellaris://open?path=Plans%2FQ3.md&workspace=Work'],
      notices: ['Vellaris URL copied to clipboard'],
    },
    {
      case: 'copy-vellaris-url of the keyboard-active list row',
      menu: { action: 'copy-vellaris-url' },
      setup: { focused: noteTab, listNote: 'Other.md' },
      clipboard: ['vellaris://open?path=Other.md&workspace=Work'],
      notices: ['Vellaris URL copied to clipboard'],
    },
    {
      case: 'copy-vellaris-url of the focused tab',
      menu: { action: 'copy-vellaris-url' },
      setup: { focused: noteTab },
      clipboard: ['vellaris://open?path=Projects%2FPlan.md&workspace=Work'],
      notices: ['Vellaris URL copied to clipboard'],
    },
    {
      case: 'copy-vellaris-url without any note',
      menu: { action: 'copy-vellaris-url' },
      setup: { focused: { contentType: 'graph', fileId: null } },
      clipboard: [],
      notices: [],
    },
    {
      case: 'copy-vellaris-markdown-url labelled with the tab title',
      menu: { action: 'copy-vellaris-markdown-url' },
      setup: { focused: noteTab },
      clipboard: ['[The plan](vellaris://open?path=Projects%2FPlan.md&workspace=Work)'],
      notices: ['Vellaris Markdown URL copied to clipboard'],
    },
    {
      case: 'copy-vellaris-markdown-url of another note labelled with its name',
      menu: { action: 'copy-vellaris-markdown-url', fileId: 'Plans/Q3.md' },
      setup: { focused: noteTab },
      clipboard: ['[Q3](vellaris://open?path=Plans%2FQ3.md&workspace=Work)'],
      notices: ['Vellaris Markdown URL copied to clipboard'],
    },
    {
      case: 'ask-vellaris with AI hidden',
      menu: { action: 'ask-vellaris' },
      setup: { settings: hideAi },
      clipboard: [],
      notices: [
        'AI features are hidden / Turn AI back on to use this feature. / Enable AI Features',
      ],
    },
    {
      case: 'writing-assistant without a selection',
      menu: { action: 'writing-assistant' },
      clipboard: [],
      notices: ['Select text to use Writing Assistant'],
    },
  ])('$case', async ({ menu, setup, clipboard, notices }) => {
    const outcome = await run(menu, setup);
    expect(
      outcome.host.callsOf('plugin:clipboard-manager|write_text').map((call) => call.args.text),
    ).toEqual(clipboard);
    expect(outcome.notices).toEqual(notices);
  });

  it('turns AI back on from the hidden-AI notice, keeping the other interface settings', async () => {
    const { loaded } = await run({ action: 'writing-assistant' }, { settings: hideAi });
    const [notice] = shownNotices();
    notice?.action?.run();
    expect(loaded.store.getState().workspace[W1]?.settings.interface).toEqual({
      hideAi: false,
      fontSize: 15,
    });
  });

  it('asks for the inline writing assistant of the active editor holding a selection', async () => {
    const instance = { destroy: () => {}, state: { selection: { empty: false } } };
    registerEditor('editor-7', instance);
    try {
      const outcome = await run(
        { action: 'writing-assistant' },
        { prepare: ({ store }) => store.dispatch(editor.actions.setActiveEditor('editor-7')) },
      );
      expect(outcome.events).toEqual([
        { type: 'vellaris-open-inline-writing-assistant', detail: { editorId: 'editor-7' } },
      ]);
      expect(outcome.notices).toEqual([]);
    } finally {
      unregisterEditor('editor-7', instance);
    }
  });

  it.each([
    { level: 100, action: 'zoom-in', after: 105 },
    { level: 103, action: 'zoom-in', after: 110 },
    { level: 150, action: 'zoom-in', after: 150 },
    { level: 100, action: 'zoom-out', after: 95 },
    { level: 50, action: 'zoom-out', after: 50 },
  ])('$action from $level gives $after', async ({ level, action, after }) => {
    const { loaded } = await run(
      { action },
      { prepare: ({ store }) => store.dispatch(SET_ZOOM_LEVEL(level)) },
    );
    expect(loaded.store.getState().config.zoomLevel).toBe(after);
  });

  it.each<{ case: string; menu: MenuAction; setup?: Setup; calls: string[]; events: string[] }>([
    {
      case: 'open-note-in-new-window with a focused note',
      menu: { action: 'open-note-in-new-window' },
      setup: { focused: noteTab },
      calls: ['open_note_in_new_window {"workspaceUuid":"w1","fileId":"Projects/Plan.md"}'],
      events: [],
    },
    {
      case: 'open-note-in-new-window without a note',
      menu: { action: 'open-note-in-new-window' },
      calls: [],
      events: [],
    },
    {
      case: 'export-note with a focused note',
      menu: { action: 'export-note' },
      setup: { focused: noteTab },
      calls: [],
      events: ['export-note {"type":"pdf"}'],
    },
    { case: 'export-note without a note', menu: { action: 'export-note' }, calls: [], events: [] },
    {
      case: 'quick-capture while the tray shows',
      menu: { action: 'quick-capture' },
      calls: ['open_quick_capture_window {"workspaceUuid":"w1"}'],
      events: [],
    },
    {
      case: 'quick-capture with the tray hidden',
      menu: { action: 'quick-capture' },
      setup: { prepare: ({ store }) => store.dispatch(SET_APP_SETTINGS({ hideSystemTray: true })) },
      calls: [],
      events: [],
    },
  ])('$case', async ({ menu, setup, calls, events }) => {
    const outcome = await run(menu, setup);
    const watched = ['open_note_in_new_window', 'open_quick_capture_window'];
    expect(
      outcome.host.calls
        .filter((call) => watched.includes(call.name))
        .map((call) => `${call.name} ${JSON.stringify(call.args)}`),
    ).toEqual(calls);
    expect(outcome.events.map((e) => `${e.type} ${JSON.stringify(e.detail)}`)).toEqual(events);
  });

  it('refresh-workspace resets the workspace data and then reloads', async () => {
    vi.useRealTimers();
    const outcome = await run({ action: 'refresh-workspace' });
    const watched = ['chat_history', 'clear_workspace_embeddings', 'clear_workspace_state'];
    expect(
      outcome.host.calls
        .filter((call) => watched.includes(call.name))
        .map((call) => `${call.name} ${JSON.stringify(call.args)}`)
        .filter((call) => !call.startsWith('chat_history') || call.includes('clear_workspace')),
    ).toEqual([
      'chat_history {"request":{"op":"clear_workspace","workspaceId":"w1"}}',
      'clear_workspace_embeddings {"workspaceId":"w1"}',
      'clear_workspace_state {"workspaceId":"w1"}',
    ]);
    await vi.waitFor(() => expect(outcome.made).toEqual(['reload']));
  });
});

describe('noteToCopy', () => {
  it.each([
    { given: 'A.md', list: 'B.md', tab: noteTab, note: 'A.md' },
    { given: '  ', list: 'B.md', tab: noteTab, note: 'B.md' },
    { given: undefined, list: null, tab: noteTab, note: 'Projects/Plan.md' },
    {
      given: undefined,
      list: null,
      tab: { contentType: 'view', fileId: 'v1' } as FocusedTab,
      note: null,
    },
    { given: undefined, list: null, tab: null, note: null },
  ])('$given, $list, $tab.fileId → $note', ({ given, list, tab, note }) => {
    expect(noteToCopy({ action: 'copy-vellaris-url', fileId: given }, list, tab)).toBe(note);
  });
});
