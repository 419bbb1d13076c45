import { z } from 'zod';

import { defaultConfig, defaultSidebar } from './configSlice';
import { defaultGraphSettings } from './graphSlice';
import type { RootState } from './rootReducer';
import { SIDEBAR_NAMES } from './types';
import type { ConfigState, Sidebar, SidebarName, WorkspaceRecord } from './types';

// What the store file holds, and how a stored state becomes the window's
// first state. The reading side forgives: an old or damaged file keeps every
// part that still has the right shape, and the rest starts from its default.

/** The store file's key. */
export const STORE_KEY = 'store';
export const STORE_FILE = '.store.dat';

export interface PersistedState {
  config: Record<string, unknown>;
  git: RootState['git'];
  workspace: Record<string, PersistedWorkspace>;
  graph: RootState['graph'];
}

export type PersistedWorkspace = Pick<
  WorkspaceRecord,
  'name' | 'path' | 'settings' | 'uuid' | 'recentlySearched' | 'order'
>;

const WINDOW_ONLY_CONFIG_KEYS = ['lastUsedWorkspace', 'viewingFile', 'sidebars', 'metaSidebarTab'];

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

export function persistedState(state: RootState): PersistedState {
  return {
    config: persistedConfig(state.config),
    git: state.git,
    workspace: Object.fromEntries(
      Object.entries(state.workspace).map(([uuid, record]) => [uuid, persistedWorkspace(record)]),
    ),
    graph: state.graph,
  };
}

/** True when the persisted parts of two configs are the same objects, key by key. */
export function samePersistedConfig(before: ConfigState, after: ConfigState): boolean {
  if (before === after) return true;
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  for (const key of keys) {
    if (WINDOW_ONLY_CONFIG_KEYS.includes(key)) continue;
    const left = (before as unknown as Record<string, unknown>)[key];
    const right = (after as unknown as Record<string, unknown>)[key];
    if (key === 'askVellaris') {
      const a = left as ConfigState['askVellaris'] | undefined;
      const b = right as ConfigState['askVellaris'] | undefined;
      if (
        a?.onboarded !== b?.onboarded ||
        a?.onboardedVersion !== b?.onboardedVersion ||
        a?.lastViewedAssistantId !== b?.lastViewedAssistantId
      ) {
        return false;
      }
      continue;
    }
    if (left !== right) return false;
  }
  return true;
}

// ---------------------------------------------------------------- reading

/** A map whose malformed entries are dropped one by one, never the whole map. */
function mapOf<T extends z.ZodType>(entry: T) {
  return z
    .unknown()
    .transform((value) => {
      const out: Record<string, z.infer<T>> = {};
      if (typeof value !== 'object' || value === null || Array.isArray(value)) return out;
      for (const [key, item] of Object.entries(value)) {
        const parsed = entry.safeParse(item);
        if (parsed.success) out[key] = parsed.data;
      }
      return out;
    })
    .catch({});
}

const defaults = defaultConfig();
const numberOrNull = z.number().finite();

const summarySchema = z.looseObject({
  name: z.string().catch(''),
  uuid: z.string(),
  path: z.string().catch(''),
  order: numberOrNull.optional().catch(undefined),
});

const storedConfigSchema = z.looseObject({
  workspaces: mapOf(summarySchema),
  onboarded: z.boolean().catch(defaults.onboarded),
  registered: z.boolean().catch(defaults.registered),
  releasesViewed: z.array(z.string()).catch([]),
  zoomLevel: numberOrNull.catch(defaults.zoomLevel),
  refreshDatabaseAcknowledged: z.boolean().catch(false),
  askVellaris: z
    .looseObject({
      onboarded: z.boolean().catch(false),
      onboardedVersion: numberOrNull.catch(0),
      lastViewedAssistantId: z.string().nullable().catch(null),
    })
    .catch({ onboarded: false, onboardedVersion: 0, lastViewedAssistantId: null }),
  views: z.looseObject({ onboarded: z.boolean().catch(false) }).catch({ onboarded: false }),
  sharing: z.looseObject({ onboarded: z.boolean().catch(false) }).catch({ onboarded: false }),
  featureOverview: mapOf(z.boolean()).transform((map) => ({ weeklyRecap: false, ...map })),
  announcementFlags: mapOf(z.unknown()),
  app: z
    .looseObject({
      alwaysOnTop: z.boolean().catch(false),
      hideSystemTray: z.boolean().catch(false),
      hideWindowsAppMenu: z.boolean().catch(false),
    })
    .catch({ alwaysOnTop: false, hideSystemTray: false, hideWindowsAppMenu: false }),
  focusedInboxItemId: z.string().nullable().catch(null),
  workspaceSyncedMtime: mapOf(numberOrNull),
});

const workspaceRecordSchema = z.looseObject({
  uuid: z.string(),
  name: z.string().catch(''),
  path: z.string().catch(''),
  order: numberOrNull.optional().catch(undefined),
  settings: z.record(z.string(), z.unknown()).catch({}),
  recentlySearched: z.array(z.string()).catch([]),
  files: z.array(z.unknown()).catch([]),
});

const gitSchema = z.record(z.string(), z.unknown());

const graphSchema = z.unknown().transform((value) => {
  const base = defaultGraphSettings();
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return base;
  const stored = value as Record<string, unknown>;
  const group = <K extends keyof typeof base>(key: K) =>
    typeof stored[key] === 'object' && stored[key] !== null
      ? { ...base[key], ...stored[key] }
      : base[key];
  return {
    ...stored,
    forces: group('forces'),
    display: group('display'),
    filters: group('filters'),
    visibleTypes: group('visibleTypes'),
  };
});

const storedStateSchema = z.object({
  config: storedConfigSchema.catch(() => storedConfigSchema.parse({})),
  git: mapOf(gitSchema),
  workspace: mapOf(workspaceRecordSchema),
  graph: mapOf(graphSchema),
});

/** This window's own values, kept in session and local storage. */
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

/**
 * The window's first state from what the store file held (anything at all)
 * and the window-local values; undefined when the file held nothing usable,
 * so every slice starts from its defaults.
 */
export function preloadedState(
  stored: unknown,
  local: WindowLocalValues,
): Partial<RootState> | undefined {
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return undefined;
  const parsed = storedStateSchema.parse(stored);
  const windowConfig = local.windowConfig ?? {};
  const windowSidebars =
    typeof windowConfig.sidebars === 'object' && windowConfig.sidebars !== null
      ? (windowConfig.sidebars as Record<string, unknown>)
      : {};
  const storedConfig = parsed.config;
  const config: ConfigState = {
    ...defaultConfig(),
    ...storedConfig,
    lastUsedWorkspace:
      typeof windowConfig.lastUsedWorkspace === 'string' ? windowConfig.lastUsedWorkspace : '',
    viewingFile: { id: null, category: null, meta: null },
    sidebars: Object.fromEntries(
      SIDEBAR_NAMES.map((name) => [name, sidebarFrom(name, local, windowSidebars)]),
    ) as Record<SidebarName, Sidebar>,
    metaSidebarTab: 'info',
    askVellaris: {
      onboarded: storedConfig.askVellaris.onboarded,
      onboardedVersion: storedConfig.askVellaris.onboardedVersion,
      lastViewedAssistantId: storedConfig.askVellaris.lastViewedAssistantId,
      currentChatId: null,
    },
    app: {
      alwaysOnTop: storedConfig.app.alwaysOnTop,
      hideSystemTray: storedConfig.app.hideSystemTray,
      hideWindowsAppMenu: storedConfig.app.hideWindowsAppMenu,
    },
  };
  return {
    config,
    workspace: parsed.workspace as Record<string, WorkspaceRecord>,
    git: parsed.git,
    graph: parsed.graph as RootState['graph'],
  };
}
