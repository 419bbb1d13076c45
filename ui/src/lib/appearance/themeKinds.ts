// The built-in themes' kinds and the kind of any theme identifier. The
// appearance settings register each custom theme's dark flag here, so that
// everything that needs a theme's kind (icon colours, the theme-type
// attribute) asks one place.

export type ThemeKind = 'light' | 'dark';

/** The built-in themes in gallery order, with their kinds. */
export const BUILT_IN_THEMES: readonly { id: string; label: string; kind: ThemeKind }[] = [
  { id: 'default-dark', label: 'Dark', kind: 'dark' },
  { id: 'default-light', label: 'Light', kind: 'light' },
  { id: 'dim-dark', label: 'Dim', kind: 'dark' },
  { id: 'bright-light', label: 'Bright', kind: 'light' },
  { id: 'true-dark', label: 'True Dark', kind: 'dark' },
  { id: 'catppuccin-mocha', label: 'Catppuccin Mocha', kind: 'dark' },
  { id: 'catppuccin-macchiato', label: 'Catppuccin Macchiato', kind: 'dark' },
  { id: 'catppuccin-frappe', label: 'Catppuccin Frappé', kind: 'dark' },
  { id: 'catppuccin-latte', label: 'Catppuccin Latte', kind: 'light' },
  { id: 'synthwave', label: 'Synthwave', kind: 'dark' },
  { id: 'synthwave-light', label: 'Synthwave Light', kind: 'light' },
  { id: 'solarized', label: 'Solarized', kind: 'light' },
  { id: 'vesper', label: 'Vesper', kind: 'dark' },
  { id: 'vesper-light', label: 'Vesper Light', kind: 'light' },
  { id: 'vesper-dusk', label: 'Vesper Dusk', kind: 'dark' },
  { id: 'rose', label: 'Rose', kind: 'light' },
  { id: 'cyberpunk', label: 'Cyberpunk', kind: 'dark' },
  { id: 'dracula', label: 'Dracula', kind: 'dark' },
  { id: 'rosepine', label: 'Rosepine', kind: 'dark' },
  { id: 'rosepine-moon', label: 'Rosepine Moon', kind: 'dark' },
  { id: 'rosepine-dawn', label: 'Rosepine Dawn', kind: 'light' },
  { id: 'gruvbox-light', label: 'Gruvbox Light', kind: 'light' },
  { id: 'gruvbox-dark', label: 'Gruvbox Dark', kind: 'dark' },
  { id: 'ayu-light', label: 'Ayu', kind: 'light' },
  { id: 'ayu-dark', label: 'Ayu Dark', kind: 'dark' },
  { id: 'olive', label: 'Olive', kind: 'light' },
  { id: 'monokai-pro', label: 'Monokai Pro', kind: 'dark' },
  { id: 'monokai-pro-spectrum', label: 'Monokai Pro Spectrum', kind: 'dark' },
  { id: 'monokai-pro-machine', label: 'Monokai Pro Machine', kind: 'dark' },
  { id: 'forest-dark', label: 'Forest Dark', kind: 'dark' },
  { id: 'forest-light', label: 'Forest Light', kind: 'light' },
  { id: 'xcode-dark', label: 'Xcode Dark', kind: 'dark' },
  { id: 'xcode-light', label: 'Xcode Light', kind: 'light' },
  { id: 'xcode-midnight', label: 'Xcode Midnight', kind: 'dark' },
  { id: 'xcode-sunset', label: 'Xcode Sunset', kind: 'dark' },
  { id: 'xcode-dusk', label: 'Xcode Dusk', kind: 'dark' },
];

const BUILT_IN_KINDS: ReadonlyMap<string, ThemeKind> = new Map(
  BUILT_IN_THEMES.map((theme) => [theme.id, theme.kind]),
);

/** Custom themes' dark flags by identifier; `undefined` where a theme stored none. */
const customThemeFlags = new Map<string, boolean | undefined>();

/** Replaces the known custom themes (identifier and stored `dark` flag). */
export function registerCustomThemes(themes: readonly { id: string; dark?: boolean }[]): void {
  customThemeFlags.clear();
  for (const theme of themes) customThemeFlags.set(theme.id, theme.dark);
}

/**
 * A theme's kind: the built-in table's, else the registered custom theme's
 * dark flag (absent counts as dark), else dark.
 */
export function themeKind(themeId: string | null | undefined): ThemeKind {
  if (!themeId) return 'dark';
  const builtIn = BUILT_IN_KINDS.get(themeId);
  if (builtIn) return builtIn;
  if (customThemeFlags.has(themeId)) {
    return customThemeFlags.get(themeId) === false ? 'light' : 'dark';
  }
  return 'dark';
}
