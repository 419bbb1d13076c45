import { useEffect } from 'react';
import type { ReactNode } from 'react';

import { themeKind } from '@/lib/appearance/themeKinds';
import { useAppSelector } from '@/lib/store/hooks';
import { readText, themeStorageKey } from '@/lib/storage';

const DEFAULT_THEME = 'default-dark';

function systemScheme(): 'light' | 'dark' {
  try {
    return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'dark';
  }
}

/**
 * Applies the theme last used in the current workspace (from local storage,
 * where the host page also reads it at start). The external-document window
 * follows the system scheme and stores nothing.
 */
export function ThemeProvider({ external, children }: { external: boolean; children: ReactNode }) {
  const workspace = useAppSelector((state) => state.config.lastUsedWorkspace);
  useEffect(() => {
    const root = document.documentElement;
    const theme = external
      ? `default-${systemScheme()}`
      : (readText(window.localStorage, themeStorageKey(workspace)) ?? DEFAULT_THEME);
    root.setAttribute('data-theme', theme);
    root.setAttribute('theme-type', themeKind(theme));
  }, [external, workspace]);
  return children;
}
