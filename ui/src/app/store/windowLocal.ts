import type { WindowLocalValues } from '@/lib/store/persisted';
import type { ConfigState } from '@/lib/store/types';
import {
  SIDEBAR_OPEN_STATES_KEY,
  SIDEBAR_WIDTHS_KEY,
  WINDOW_LOCAL_CONFIG_KEY,
  isRecord,
  readJson,
  writeJson,
} from '@/lib/storage';

/** Where one window keeps the values that are its own. */
export interface WindowStorage {
  session?: Storage;
  local?: Storage;
  /** The window's label; "main" when the host could not say. */
  label: string;
}

function openStatesKey(label: string): string {
  return `${SIDEBAR_OPEN_STATES_KEY}:${label || 'main'}`;
}

function filtered<T>(value: unknown, keep: (item: unknown) => item is T): Record<string, T> {
  if (!isRecord(value)) return {};
  return Object.fromEntries(Object.entries(value).filter(([, item]) => keep(item))) as Record<
    string,
    T
  >;
}

const isFiniteNumber = (item: unknown): item is number =>
  typeof item === 'number' && Number.isFinite(item);
const isBoolean = (item: unknown): item is boolean => typeof item === 'boolean';

export function readWindowLocal(storage: WindowStorage): WindowLocalValues {
  const windowConfig = readJson(storage.session, WINDOW_LOCAL_CONFIG_KEY);
  return {
    windowConfig: isRecord(windowConfig) ? windowConfig : undefined,
    sidebarWidths: filtered(readJson(storage.local, SIDEBAR_WIDTHS_KEY), isFiniteNumber),
    sidebarOpenStates: filtered(readJson(storage.local, openStatesKey(storage.label)), isBoolean),
  };
}

/** Writes what changed of the window's own values since the last call. */
export class WindowLocalWriter {
  private lastWindowConfig: string;
  private widths: Record<string, number> = {};
  private openStates: Record<string, boolean> = {};

  constructor(
    private readonly storage: WindowStorage,
    initial: ConfigState,
  ) {
    this.lastWindowConfig = JSON.stringify({
      lastUsedWorkspace: initial.lastUsedWorkspace,
      sidebars: initial.sidebars,
    });
    for (const [name, sidebar] of Object.entries(initial.sidebars)) {
      this.widths[name] = sidebar.width;
      this.openStates[name] = sidebar.isOpen;
    }
  }

  write(config: ConfigState): void {
    const windowConfig = JSON.stringify({
      lastUsedWorkspace: config.lastUsedWorkspace,
      sidebars: config.sidebars,
    });
    if (windowConfig !== this.lastWindowConfig) {
      this.lastWindowConfig = windowConfig;
      writeJson(this.storage.session, WINDOW_LOCAL_CONFIG_KEY, JSON.parse(windowConfig));
    }
    const widths: Record<string, number> = {};
    const openStates: Record<string, boolean> = {};
    for (const [name, sidebar] of Object.entries(config.sidebars ?? {})) {
      if (this.widths[name] !== sidebar.width) widths[name] = sidebar.width;
      if (this.openStates[name] !== sidebar.isOpen) openStates[name] = sidebar.isOpen;
    }
    if (Object.keys(widths).length > 0) {
      Object.assign(this.widths, widths);
      const stored = filtered(readJson(this.storage.local, SIDEBAR_WIDTHS_KEY), isFiniteNumber);
      writeJson(this.storage.local, SIDEBAR_WIDTHS_KEY, { ...stored, ...widths });
    }
    if (Object.keys(openStates).length > 0) {
      Object.assign(this.openStates, openStates);
      const key = openStatesKey(this.storage.label);
      const stored = filtered(readJson(this.storage.local, key), isBoolean);
      writeJson(this.storage.local, key, { ...stored, ...openStates });
    }
  }
}
