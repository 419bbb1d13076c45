// How the interface names, tests and shows its keys. The main modifier is
// Command on macOS and Control elsewhere; key labels are written with the
// macOS symbols and translated for display off macOS.

/** True on macOS (the desktop build runs on Linux; a browser may be anywhere). */
export function isMacPlatform(platform: string = globalThis.navigator?.platform ?? ''): boolean {
  return /mac/i.test(platform);
}

/** The main modifier's name in key strings: "meta" on macOS, "mod" elsewhere. */
export function modifierName(mac: boolean = isMacPlatform()): 'meta' | 'mod' {
  return mac ? 'meta' : 'mod';
}

/** A key string such as "mod+k". */
export function keyString(key: string, mac: boolean = isMacPlatform()): string {
  return `${modifierName(mac)}+${key}`;
}

/** True when the event carries the main modifier (meta on macOS, control elsewhere). */
export function hasMainModifier(
  event: Pick<KeyboardEvent, 'metaKey' | 'ctrlKey'>,
  mac: boolean = isMacPlatform(),
): boolean {
  return mac ? event.metaKey : event.ctrlKey;
}

/** One key label as its cap shows it. */
export function keyCap(label: string, mac: boolean = isMacPlatform()): string {
  if (mac) return label;
  return label
    .replace('⌘', 'Ctrl')
    .replaceAll('⇧', 'Shift')
    .replaceAll('⌥', 'Alt')
    .replaceAll('⌫', 'Backspace');
}

/** A row of key labels as their caps show them. */
export function keyCaps(labels: readonly string[], mac: boolean = isMacPlatform()): string[] {
  return labels.map((label) => keyCap(label, mac));
}

/** Key labels as one short text, for tooltips ("Ctrl+T", "⌘T"). */
export function keyText(labels: readonly string[], mac: boolean = isMacPlatform()): string {
  return keyCaps(labels, mac).join(mac ? '' : '+');
}
