import {
  arrayOf,
  boolean,
  finiteNumber,
  looseObject,
  mapOf,
  nullable,
  orElse,
  record,
  required,
  string,
  unknownValue,
} from '../read';
import { defaultConfig, defaultSidebar } from './configSlice';
import type { SavedSlice } from './savedSlice';
import { SIDEBAR_NAMES } from './types';
import type { ConfigState, Sidebar, SidebarName, WorkspaceRecord } from './types';
import type { WorkspaceState } from './workspaceSlice';

// The saved forms of the two core slices, `config` and `workspace`, and how a
// stored config becomes the window's first config. The reading side forgives:
// an old or damaged file keeps every part that still has the right shape, and
// the rest starts from its default.

export { STORE_FILE, STORE_KEY } from './storeFile';

export type PersistedWorkspace = Pick<
  WorkspaceRecord,
  'name' | 'path' | 'settings' | 'uuid' | 'recentlySearched' | 'order'
>;

/** The persisted state: the stored form of every saved slice, by key. */
export type PersistedState = Record<string, unknown> & {
  config: Record<string, unknown>;
  workspace: Record<string, PersistedWorkspace>;
};

export const WINDOW_ONLY_CONFIG_KEYS = [
  'lastUsedWorkspace',
  'viewingFile',
  'sidebars',
  'metaSidebarTab',
];

export function persistedConfig(config: ConfigState): Record<string, unknown> {
  const persisted: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(config)) {
    if (WINDOW_ONLY_CONFIG_KEYS.includes(key)) continue;
    if (key === 'askVellaris') {
      const ask = value as ConfigState['askVellaris'];
      persisted[key] = {
        onboarded: ask.onboarded,
        onboardedVersion: ask.onboardedVersion,
        lastViewedAssistantId: ask.lastViewedAssistantId,
      };
      continue;
    }
    persisted[key] = value;
  }
  return persisted;
}

export function persistedWorkspace(record: WorkspaceRecord): PersistedWorkspace {
  return {
    name: record.name,
    path: record.path,
    settings: record.settings,
    uuid: record.uuid,
    recentlySearched: record.recentlySearched ?? [],
    order: record.order,
  };
}

// ---------------------------------------------------------------- reading

const defaults = defaultConfig();

const summary = looseObject({
  name: orElse(string, ''),
  uuid: required(string),
  path: orElse(string, ''),
  order: finiteNumber,
});

const flag = (fallback: boolean) => orElse(boolean, fallback);
const onboardedOnly = orElse(looseObject({ onboarded: flag(false) }), () => ({ onboarded: false }));

const storedConfig = looseObject({
  workspaces: mapOf(summary),
  onboarded: flag(defaults.onboarded),
  registered: flag(defaults.registered),
  releasesViewed: orElse(arrayOf(string), () => []),
  zoomLevel: orElse(finiteNumber, defaults.zoomLevel),
  refreshDatabaseAcknowledged: flag(false),
  askVellaris: orElse(
    looseObject({
      onboarded: flag(false),
      onboardedVersion: orElse(finiteNumber, 0),
      lastViewedAssistantId: orElse(nullable(string), null),
    }),
    () => ({ onboarded: false, onboardedVersion: 0, lastViewedAssistantId: null }),
  ),
  views: onboardedOnly,
  sharing: onboardedOnly,
  featureOverview: (value: unknown) => ({ weeklyRecap: false, ...mapOf(boolean)(value) }),
  announcementFlags: mapOf(unknownValue),
  app: orElse(
    looseObject({
      alwaysOnTop: flag(false),
      hideSystemTray: flag(false),
      hideWindowsAppMenu: flag(false),
    }),
    () => ({ alwaysOnTop: false, hideSystemTray: false, hideWindowsAppMenu: false }),
  ),
  focusedInboxItemId: orElse(nullable(string), null),
  workspaceSyncedMtime: mapOf(finiteNumber),
});

export type StoredConfig = NonNullable<ReturnType<typeof storedConfig>>;

/** The stored config with every field in shape (a value that is no object reads as {}). */
export function readStoredConfig(value: unknown): StoredConfig {
  return storedConfig(value) ?? (storedConfig({}) as StoredConfig);
}

const readWorkspaceRecord = looseObject({
  uuid: required(string),
  name: orElse(string, ''),
  path: orElse(string, ''),
  order: finiteNumber,
  settings: orElse(record, () => ({})),
  recentlySearched: orElse(arrayOf(string), () => []),
  files: orElse(arrayOf(unknownValue), () => []),
});

/** The config's window-only values, kept in session and local storage. */
export interface WindowLocalValues {
  /** Session storage: this window's current workspace and sidebars. */
  windowConfig?: { lastUsedWorkspace?: unknown; sidebars?: unknown };
  /** Local storage, shared: sidebar widths in pixels. */
  sidebarWidths?: Record<string, number>;
  /** Local storage, per window label: which sidebars are open. */
  sidebarOpenStates?: Record<string, boolean>;
}

function sidebarFrom(
  name: SidebarName,
  local: WindowLocalValues,
  windowSidebars: Record<string, unknown>,
): Sidebar {
  const sidebar = defaultSidebar(name);
  const width = local.sidebarWidths?.[name];
  if (typeof width === 'number' && Number.isFinite(width)) sidebar.width = width;
  const open = local.sidebarOpenStates?.[name];
  if (typeof open === 'boolean') sidebar.isOpen = open;
  const own = windowSidebars[name] as Partial<Sidebar> | undefined;
  if (own && typeof own === 'object') {
    if (typeof own.width === 'number' && Number.isFinite(own.width)) sidebar.width = own.width;
    if (typeof own.isOpen === 'boolean') sidebar.isOpen = own.isOpen;
  }
  return sidebar;
}

/** The stored config over the current one, keeping what is the window's own. */
function configOver(current: ConfigState, stored: StoredConfig): ConfigState {
  return {
    ...current,
    ...stored,
    lastUsedWorkspace: current.lastUsedWorkspace,
    viewingFile: current.viewingFile,
    sidebars: current.sidebars,
    metaSidebarTab: current.metaSidebarTab,
    askVellaris: {
      onboarded: stored.askVellaris.onboarded,
      onboardedVersion: stored.askVellaris.onboardedVersion,
      lastViewedAssistantId: stored.askVellaris.lastViewedAssistantId,
      currentChatId: current.askVellaris?.currentChatId ?? null,
    },
    app: {
      alwaysOnTop: stored.app.alwaysOnTop,
      hideSystemTray: stored.app.hideSystemTray,
      hideWindowsAppMenu: stored.app.hideWindowsAppMenu,
    },
  } as ConfigState;
}

/** The window's first config from the stored one and the window-local values. */
export function preloadedConfig(stored: unknown, local: WindowLocalValues): ConfigState {
  const windowConfig = local.windowConfig ?? {};
  const windowSidebars =
    typeof windowConfig.sidebars === 'object' && windowConfig.sidebars !== null
      ? (windowConfig.sidebars as Record<string, unknown>)
      : {};
  const start: ConfigState = {
    ...defaultConfig(),
    lastUsedWorkspace:
      typeof windowConfig.lastUsedWorkspace === 'string' ? windowConfig.lastUsedWorkspace : '',
    viewingFile: { id: null, category: null, meta: null },
    sidebars: Object.fromEntries(
      SIDEBAR_NAMES.map((name) => [name, sidebarFrom(name, local, windowSidebars)]),
    ) as Record<SidebarName, Sidebar>,
    metaSidebarTab: 'info',
  };
  return configOver(start, readStoredConfig(stored));
}

export const configSaved: SavedSlice<ConfigState> = {
  key: 'config',
  perWorkspace: false,
  schema: (stored) => configOver(defaultConfig(), readStoredConfig(stored)),
  persist: persistedConfig,
  splitAt: (path) => path.length === 1 && path[0] === 'workspaces',
  merge: (current, read) => configOver(current, read as unknown as StoredConfig),
};

export const workspaceSaved: SavedSlice<WorkspaceState> = {
  key: 'workspace',
  perWorkspace: true,
  schema: (stored) => mapOf(readWorkspaceRecord)(stored) as unknown as WorkspaceState,
  persist: (state) =>
    Object.fromEntries(
      Object.entries(state).map(([uuid, record]) => [uuid, persistedWorkspace(record)]),
    ),
  // A workspace's fields are entries, and so is each group of its settings.
  splitAt: (path) => path.length === 1 || (path.length === 2 && path[1] === 'settings'),
};
