import type { WorkspaceSettings } from './types';

/**
 * The workspace settings every workspace starts with. Only the top-level keys
 * the store itself relies on for now; the settings screen brings the rest.
 */
export const DEFAULT_WORKSPACE_SETTINGS: WorkspaceSettings = {
  onStartup: 'lastTab',
  homePageViewId: null,
  fileSort: 'file_name',
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Fills in every key of `defaults` that `target` lacks, recursively; present keys stay. */
function fillDefaults(target: Record<string, unknown>, defaults: Record<string, unknown>): boolean {
  let changed = false;
  for (const [key, value] of Object.entries(defaults)) {
    if (!(key in target)) {
      target[key] = structuredClone(value);
      changed = true;
    } else if (isObject(value) && isObject(target[key])) {
      changed = fillDefaults(target[key] as Record<string, unknown>, value) || changed;
    }
  }
  return changed;
}

/**
 * Brings a workspace's settings up to date: the old text theme, the clipboard
 * shortcut defaults, and the keys added since they were stored. Answers the
 * new settings, or null when nothing changed.
 */
export function migrateWorkspaceSettings(
  settings: WorkspaceSettings,
  defaults: WorkspaceSettings = DEFAULT_WORKSPACE_SETTINGS,
): WorkspaceSettings | null {
  const next = structuredClone(settings);
  let changed = false;
  const ui = next.interface;
  if (isObject(ui) && typeof ui.theme === 'string') {
    ui.theme = { light: ui.theme, dark: ui.theme };
    changed = true;
  }
  const editor = isObject(next.editor) ? next.editor : undefined;
  if (!editor?.clipboardShortcutDefaultsMigrated) {
    const target = editor ?? (next.editor = {});
    const inverted = (target as Record<string, unknown>).invertClipboardShortcuts;
    Object.assign(target, {
      invertClipboardShortcuts: inverted === true ? false : (inverted ?? false),
      clipboardShortcutDefaultsMigrated: true,
    });
    changed = true;
  }
  changed = fillDefaults(next, defaults) || changed;
  return changed ? next : null;
}
