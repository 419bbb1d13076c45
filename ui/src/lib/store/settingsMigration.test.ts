import { describe, expect, it } from 'vitest';

import { migrateWorkspaceSettings } from './settingsMigration';

const defaults = { onStartup: 'lastTab', editor: { fontSize: 16, typography: { enabled: true } } };
const migrated = { invertClipboardShortcuts: false, clipboardShortcutDefaultsMigrated: true };

describe('migrateWorkspaceSettings', () => {
  it.each([
    {
      name: 'a text theme becomes both slots',
      settings: { interface: { theme: 'rosepine' } },
      after: {
        interface: { theme: { light: 'rosepine', dark: 'rosepine' } },
        editor: { ...migrated, fontSize: 16, typography: { enabled: true } },
        onStartup: 'lastTab',
      },
    },
    {
      name: 'inverted clipboard shortcuts are turned back once',
      settings: { editor: { invertClipboardShortcuts: true, fontSize: 20 } },
      after: {
        editor: { ...migrated, fontSize: 20, typography: { enabled: true } },
        onStartup: 'lastTab',
      },
    },
    {
      name: 'present keys are never changed, missing nested keys are filled',
      settings: {
        onStartup: 'dailyNote',
        editor: { ...migrated, invertClipboardShortcuts: true, typography: { enabled: false } },
      },
      after: {
        onStartup: 'dailyNote',
        editor: {
          ...migrated,
          invertClipboardShortcuts: true,
          typography: { enabled: false },
          fontSize: 16,
        },
      },
    },
  ])('$name', ({ settings, after }) => {
    expect(migrateWorkspaceSettings(settings, defaults)).toEqual(after);
  });

  it('answers null when everything is current, and never changes its input', () => {
    const current = {
      onStartup: 'newTab',
      editor: { ...migrated, fontSize: 12, typography: { enabled: true } },
    };
    const copy = structuredClone(current);
    expect(migrateWorkspaceSettings(current, defaults)).toBeNull();
    const old = { interface: { theme: 'dracula' } };
    migrateWorkspaceSettings(old, defaults);
    expect(old).toEqual({ interface: { theme: 'dracula' } });
    expect(current).toEqual(copy);
  });
});
