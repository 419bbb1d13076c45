import { createReducer } from '@reduxjs/toolkit';

import * as a from './actions';
import { RIGHT_SIDEBARS, SIDEBAR_NAMES } from './types';
import type { ConfigState, Sidebar, SidebarName } from './types';

export function defaultSidebar(name: SidebarName): Sidebar {
  if (name === 'global') return { isOpen: true, width: 275 };
  if (name === 'askAssistant') return { isOpen: false, width: 400 };
  return { isOpen: false, width: 275 };
}

export function defaultSidebars(): Record<SidebarName, Sidebar> {
  return Object.fromEntries(SIDEBAR_NAMES.map((name) => [name, defaultSidebar(name)])) as Record<
    SidebarName,
    Sidebar
  >;
}

export function defaultConfig(): ConfigState {
  return {
    lastUsedWorkspace: '',
    workspaces: {},
    viewingFile: { id: null, category: null, meta: { isNew: false, type: 'regular' } },
    onboarded: false,
    registered: false,
    releasesViewed: [],
    zoomLevel: 100,
    refreshDatabaseAcknowledged: false,
    sidebars: defaultSidebars(),
    askVellaris: {
      currentChatId: null,
      lastViewedAssistantId: null,
      onboarded: false,
      onboardedVersion: 0,
    },
    views: { onboarded: false },
    sharing: { onboarded: false },
    featureOverview: { weeklyRecap: false },
    announcementFlags: {},
    app: { alwaysOnTop: false, hideSystemTray: false, hideWindowsAppMenu: false },
    metaSidebarTab: 'info',
    focusedInboxItemId: null,
    workspaceSyncedMtime: {},
  };
}

/** The `order` a new entry gets: its own, else one past the largest numeric order. */
export function nextOrder(entries: Record<string, { order?: unknown }>, given?: unknown): number {
  if (typeof given === 'number') return given;
  const orders = Object.values(entries)
    .map((entry) => entry.order)
    .filter((order): order is number => typeof order === 'number' && Number.isFinite(order));
  return orders.length === 0 ? 0 : Math.max(...orders) + 1;
}

/** Gives every entry without `order` the next number from 0, in map order. */
export function fillMissingOrders(entries: Record<string, { order?: unknown }>): void {
  let next = 0;
  for (const entry of Object.values(entries)) {
    if (typeof entry.order !== 'number') entry.order = next++;
  }
}

function resetMetaSidebarTab(state: ConfigState): void {
  const tab = state.metaSidebarTab as string | undefined;
  if (!tab || tab === 'backlinks' || tab === 'outgoing') state.metaSidebarTab = 'info';
}

function askVellarisOf(state: ConfigState) {
  state.askVellaris ??= {
    currentChatId: null,
    lastViewedAssistantId: null,
    onboarded: true,
    onboardedVersion: 2,
  };
  return state.askVellaris;
}

export const configReducer = createReducer(defaultConfig, (builder) => {
  builder
    .addCase(a.SET_LAST_USED_WORKSPACE, (state, { payload }) => {
      state.lastUsedWorkspace = payload.uuid;
      state.viewingFile = { id: '', category: 'notes', meta: null };
      resetMetaSidebarTab(state);
    })
    .addCase(a.SET_VIEWING_FILE, (state, { payload }) => {
      state.viewingFile = payload;
    })
    .addCase(a.SET_VIEWING_FILE_AND_SYNC_TAB, (state, { payload }) => {
      state.viewingFile = payload;
    })
    .addCase(a.CLEAR_VIEWING_FILE, (state) => {
      state.viewingFile = { id: null, category: null, meta: null };
    })
    .addCase(a.CLEAR_VIEWING_FILE_META, (state) => {
      state.viewingFile.meta = null;
    })
    .addCase(a.CREATE_WORKSPACE, (state, { payload }) => {
      const order = nextOrder(state.workspaces, payload.data.order);
      state.workspaces[payload.uuid] = { ...payload.data, order };
    })
    .addCase(a.UPDATE_WORKSPACE, (state, { payload }) => {
      const current = state.workspaces[payload.uuid];
      if (current) state.workspaces[payload.uuid] = { ...current, ...payload.data };
    })
    .addCase(a.DELETE_WORKSPACE, (state, { payload }) => {
      delete state.workspaces[payload.uuid];
    })
    .addCase(a.REORDER_WORKSPACES, (state, { payload }) => {
      payload.workspaceUuids.forEach((uuid, index) => {
        const entry = state.workspaces[uuid];
        if (entry) entry.order = index;
      });
    })
    .addCase(a.SET_ONBOARDED, (state, { payload }) => {
      state.onboarded = payload;
    })
    .addCase(a.SET_REGISTERED, (state, { payload }) => {
      state.registered = payload.registered;
    })
    .addCase(a.SET_REFRESH_DATABASE_ACKNOWLEDGED, (state, { payload }) => {
      state.refreshDatabaseAcknowledged = payload;
    })
    .addCase(a.SET_ZOOM_LEVEL, (state, { payload }) => {
      state.zoomLevel = payload;
    })
    .addCase(a.SET_RELEASES_VIEWED, (state, { payload }) => {
      state.releasesViewed.push(payload.releaseId);
    })
    .addCase(a.SET_FEATURE_OVERVIEW, (state, { payload }) => {
      state.featureOverview[payload.feature] = payload.value;
    })
    .addCase(a.SET_ANNOUNCEMENT_FLAG, (state, { payload }) => {
      state.announcementFlags[payload.flag] = payload.value;
    })
    .addCase(a.SET_META_SIDEBAR_TAB, (state, { payload }) => {
      state.metaSidebarTab = payload;
    })
    .addCase(a.SET_FOCUSED_INBOX_ITEM_ID, (state, { payload }) => {
      state.focusedInboxItemId = payload;
    })
    .addCase(a.SET_WORKSPACE_SYNCED_MTIME, (state, { payload }) => {
      state.workspaceSyncedMtime[payload.workspaceUuid] = payload.mtime;
    })
    .addCase(a.SET_VIEWS_ONBOARDED, (state, { payload }) => {
      state.views = { ...state.views, onboarded: payload };
    })
    .addCase(a.SET_SHARING_ONBOARDED, (state, { payload }) => {
      state.sharing = { ...state.sharing, onboarded: payload };
    })
    .addCase(a.SET_ASK_VELLARIS_ONBOARDED, (state, { payload }) => {
      const ask = askVellarisOf(state);
      ask.onboarded = payload;
      ask.onboardedVersion = 2;
    })
    .addCase(a.SET_ASK_VELLARIS_CURRENT_CHAT_ID, (state, { payload }) => {
      askVellarisOf(state).currentChatId = payload.currentChatId;
    })
    .addCase(a.SET_LAST_VIEWED_ASSISTANT_ID, (state, { payload }) => {
      askVellarisOf(state).lastViewedAssistantId = payload.lastViewedAssistantId;
    })
    .addCase(a.SET_APP_SETTINGS, (state, { payload }) => {
      state.app = {
        ...(state.app ?? { alwaysOnTop: false, hideSystemTray: false, hideWindowsAppMenu: false }),
        ...payload,
      };
    })
    .addCase(a.UPDATE_SIDEBAR, (state, { payload }) => {
      resetMetaSidebarTab(state);
      fillMissingOrders(state.workspaces);
      state.sidebars ??= defaultSidebars();
      const sidebar = (state.sidebars[payload.type] ??= defaultSidebar(payload.type));
      if (typeof payload.width === 'number') sidebar.width = payload.width;
      if (typeof payload.isOpen !== 'boolean') return;
      if (payload.isOpen) {
        const isRight = RIGHT_SIDEBARS.includes(payload.type);
        const narrow = payload.windowWidth < 960;
        const close = (name: SidebarName) => {
          const other = state.sidebars[name];
          if (other && name !== payload.type) other.isOpen = false;
        };
        if (narrow && payload.type === 'global') RIGHT_SIDEBARS.forEach(close);
        if (isRight) {
          RIGHT_SIDEBARS.forEach(close);
          if (narrow) close('global');
        }
      }
      sidebar.isOpen = payload.isOpen;
    });
});
