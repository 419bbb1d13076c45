import { isRecord } from './read';

// Browser storage that never throws: a value that cannot be read or parsed is
// absent, and a write that fails is dropped (storage may be full or disabled).

export function readJson(storage: Storage | undefined, key: string): unknown {
  try {
    const text = storage?.getItem(key);
    return text == null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

export function writeJson(storage: Storage | undefined, key: string, value: unknown): void {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    // Not fatal: the value is rebuilt from the store on the next change.
  }
}

export function readText(storage: Storage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(storage: Storage | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // See writeJson.
  }
}

export { isRecord };

/** The UUID of the `lastUsedWorkspace` local-storage value: a record or a plain UUID. */
export function lastUsedWorkspaceUuid(value: unknown): string | null {
  if (typeof value === 'string') return value || null;
  if (isRecord(value) && typeof value.uuid === 'string') return value.uuid || null;
  return null;
}

export const LAST_USED_WORKSPACE_KEY = 'lastUsedWorkspace';
export const SIDEBAR_WIDTHS_KEY = 'vellaris:sidebar-widths';
export const SIDEBAR_OPEN_STATES_KEY = 'vellaris:sidebar-open-states';
export const WINDOW_LOCAL_CONFIG_KEY = 'vellaris:window-local-config';

export function themeStorageKey(uuid: string | null | undefined): string {
  return uuid ? `vellaris-theme:${uuid}` : 'vellaris-theme:app';
}
