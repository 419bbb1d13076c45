import { readJson, readText, themeStorageKey, SIDEBAR_WIDTHS_KEY, isRecord } from '@/lib/storage';

const THEME_PATH = /^\/(?:popout\/)?workspace\/([^/]+)/;

/** Paints the start-up sketch in the window's theme before the interface renders. */
export function applyStartupColours(win: Window): void {
  const doc = win.document;
  const root = doc.documentElement;
  const path = win.location.pathname;
  const match = THEME_PATH.exec(path);
  const uuid = match?.[1] ? decodeURIComponent(match[1]) : null;
  const theme =
    (uuid ? readText(win.localStorage, themeStorageKey(uuid)) : null) ??
    readText(win.localStorage, themeStorageKey(null));
  if (theme) root.setAttribute('data-theme', theme);
  const widths = readJson(win.localStorage, SIDEBAR_WIDTHS_KEY);
  if (isRecord(widths) && typeof widths.global === 'number' && Number.isFinite(widths.global)) {
    root.style.setProperty('--startup-sidebar-width', `${widths.global}px`);
  }
  if (path.startsWith('/popout/')) doc.getElementById('startup-shell-sidebar')?.remove();
  const computed = win.getComputedStyle(root);
  const pairs: [string, string][] = [
    ['--color-bg-primary', '--startup-bg'],
    ['--color-app-sidebar', '--startup-sidebar'],
    ['--color-border-primary', '--startup-border'],
  ];
  for (const [from, to] of pairs) {
    const value = computed.getPropertyValue(from).trim();
    if (value) root.style.setProperty(to, value);
  }
}
