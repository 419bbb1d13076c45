import { useEffect, useState } from 'react';
import type { CSSProperties } from 'react';

import { resolveIconColor } from './iconColors';
import type * as IconSetsModule from './iconSets';

type IconSets = typeof IconSetsModule;

let loaded: IconSets | null = null;
let loading: Promise<IconSets> | null = null;

/** Loads the icon sets' chunk once; later calls share it. */
export function loadIconSets(): Promise<IconSets> {
  loading ??= import('./iconSets').then((sets) => (loaded = sets));
  return loading;
}

/** The icon sets, or null until their chunk has loaded (asked for on first use). */
export function useIconSets(): IconSets | null {
  const [sets, setSets] = useState(loaded);
  useEffect(() => {
    if (sets) return;
    let live = true;
    void loadIconSets().then((value) => {
      if (live) setSets(value);
    });
    return () => {
      live = false;
    };
  }, [sets]);
  return sets;
}

function currentTheme(): string | null {
  return typeof document === 'undefined'
    ? null
    : document.documentElement.getAttribute('data-theme');
}

export interface IconProps {
  /** A Heroicons outline name ("FolderIcon") or "lucide:" and a lucide name; else the fallback. */
  name: string | null | undefined;
  /** The stored icon colour: a colour name or CSS colour text; missing is the theme's. */
  color?: string | null;
  size?: number;
  className?: string;
}

/**
 * A stored icon in its stored colour for the current theme. Until the icon
 * sets have loaded, a neutral box of the same size keeps its place.
 */
export function Icon({ name, color, size = 16, className }: IconProps) {
  const sets = useIconSets();
  const style: CSSProperties = { width: size, height: size, flexShrink: 0 };
  if (!sets) return <span className={className} style={{ ...style, display: 'inline-block' }} />;
  const icon = sets.iconFor(name);
  const Drawn = icon.component;
  return (
    <Drawn
      data-icon={icon.name}
      className={className}
      strokeWidth={1.75}
      style={{ ...style, color: resolveIconColor(color, currentTheme()) }}
      aria-hidden="true"
    />
  );
}
