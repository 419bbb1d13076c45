import { themeKind } from '@/lib/appearance/themeKinds';

export interface IconColor {
  name: string;
  label: string;
  /** Empty for "theme-icon", whose value is the theme's own icon colour. */
  light: string;
  dark: string;
}

/** The named icon colours in the picker's order. */
export const ICON_COLORS: readonly IconColor[] = [
  { name: 'theme-icon', label: 'Default', light: '', dark: '' },
  { name: 'blue', label: 'Blue', light: '#3b82f6', dark: '#60a5fa' },
  { name: 'periwinkle', label: 'Periwinkle', light: '#4f69c6', dark: '#637fe5' },
  { name: 'teal', label: 'Teal', light: '#0f858c', dark: '#13a5ad' },
  { name: 'emerald', label: 'Emerald', light: '#078f70', dark: '#08b58c' },
  { name: 'yellow', label: 'Yellow', light: '#ca8a04', dark: '#facc15' },
  { name: 'orange', label: 'Orange', light: '#f97316', dark: '#fb923c' },
  { name: 'sand', label: 'Sand', light: '#8f6f5f', dark: '#b08b76' },
  { name: 'red', label: 'Red', light: '#ef4444', dark: '#f87171' },
  { name: 'magenta', label: 'Magenta', light: '#aa3f92', dark: '#cc50b1' },
  { name: 'coral', label: 'Coral', light: '#d84f32', dark: '#f06645' },
  { name: 'amber', label: 'Amber', light: '#b87300', dark: '#dc8e05' },
  { name: 'lime', label: 'Lime', light: '#738d12', dark: '#9bbd18' },
  { name: 'green', label: 'Green', light: '#22c55e', dark: '#4ade80' },
  { name: 'sea-green', label: 'Sea green', light: '#078779', dark: '#08ab99' },
  { name: 'cyan', label: 'Cyan', light: '#087f9b', dark: '#08a4c8' },
  { name: 'azure', label: 'Azure', light: '#256fc3', dark: '#3388e8' },
  { name: 'violet', label: 'Violet', light: '#604bc5', dark: '#7761e8' },
  { name: 'purple', label: 'Purple', light: '#a855f7', dark: '#c084fc' },
  { name: 'pink', label: 'Pink', light: '#ec4899', dark: '#f472b6' },
];

/** The extended set: a stored text equal to one of their dark values reads as the name. */
export const EXTENDED_ICON_COLORS: readonly string[] = [
  'periwinkle',
  'teal',
  'emerald',
  'sand',
  'magenta',
  'coral',
  'amber',
  'lime',
  'sea-green',
  'cyan',
  'azure',
  'violet',
];

export const DEFAULT_ICON_COLOR = 'theme-icon';
const FALLBACK = '#6b7280';

const BY_NAME: ReadonlyMap<string, IconColor> = new Map(ICON_COLORS.map((c) => [c.name, c]));
const EXTENDED_BY_DARK_VALUE: ReadonlyMap<string, string> = new Map(
  EXTENDED_ICON_COLORS.map((name) => [BY_NAME.get(name)!.dark, name]),
);

/** The theme's icon colour: `--color-icon` on the document element, else the neutral grey. */
export function themeIconColor(): string {
  if (typeof document === 'undefined') return FALLBACK;
  const value = getComputedStyle(document.documentElement).getPropertyValue('--color-icon').trim();
  return value || FALLBACK;
}

const RGB = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*[^)]*)?\)$/i;

function hexByte(text: string): string {
  return Math.min(255, Number(text)).toString(16).padStart(2, '0');
}

/** rgb()/rgba() to "#rrggbb"; eight hex digits lose their alpha; other "#" forms fall back. */
export function normaliseColor(text: string): string {
  const rgb = RGB.exec(text.trim());
  if (rgb) {
    const [, r = '0', g = '0', b = '0'] = rgb;
    return `#${hexByte(r)}${hexByte(g)}${hexByte(b)}`;
  }
  if (!text.startsWith('#')) return text;
  if (/^#[0-9a-fA-F]{8}$/.test(text)) return text.slice(0, 7);
  if (/^#[0-9a-fA-F]{6}$/.test(text)) return text;
  return FALLBACK;
}

/**
 * The colour to draw a stored icon colour with under `themeId`. `iconColor`
 * is read with `themeIconColor` only when the theme's own colour is needed.
 */
export function resolveIconColor(
  stored: string | null | undefined,
  themeId: string | null | undefined,
  iconColor: () => string = themeIconColor,
): string {
  if (stored === null || stored === undefined) return normaliseColor(iconColor());
  const name = EXTENDED_BY_DARK_VALUE.get(stored.toLowerCase()) ?? stored;
  if (name === DEFAULT_ICON_COLOR) return normaliseColor(iconColor());
  const named = BY_NAME.get(name);
  if (!named) return normaliseColor(stored);
  return themeKind(themeId) === 'light' ? named.light : named.dark;
}
