// The two full icon sets and the name → component map. Only reached through
// a dynamic import (see Icon.tsx), so the sets load on first use and stay out
// of the start-up bundle.
import * as heroicons from '@heroicons/react/24/outline';
import { icons as lucideIcons } from 'lucide-react';
import type { ComponentType, SVGProps } from 'react';

export type IconComponent = ComponentType<
  SVGProps<SVGSVGElement> & { strokeWidth?: number | string }
>;

export const FALLBACK_ICON = 'TableCellsIcon';
export const LUCIDE_PREFIX = 'lucide:';

const components = new Map<string, IconComponent>();
for (const [name, component] of Object.entries(heroicons)) {
  if (name.endsWith('Icon')) components.set(name, component as IconComponent);
}
for (const [name, component] of Object.entries(lucideIcons)) {
  components.set(`${LUCIDE_PREFIX}${name}`, component as IconComponent);
}

/** Every icon name of both sets: Heroicons outline names, then "lucide:" names. */
export const ICON_NAMES: readonly string[] = [...components.keys()];

/** The icon a stored name draws: the named one, else the fallback. */
export function iconFor(name: string | null | undefined): {
  name: string;
  component: IconComponent;
} {
  const component = name ? components.get(name) : undefined;
  if (component && name) return { name, component };
  return { name: FALLBACK_ICON, component: components.get(FALLBACK_ICON)! };
}
