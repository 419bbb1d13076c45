import { describe, expect, it } from 'vitest';

import { hasMainModifier, isMacPlatform, keyCaps, keyString, keyText } from './keys';

describe('key conventions', () => {
  it.each([
    {
      what: 'Delete in the file tree',
      labels: ['⌘', '⌫'],
      mac: false,
      caps: ['Ctrl', 'Backspace'],
    },
    { what: 'Cycle Between Tabs', labels: ['^', 'Tab'], mac: false, caps: ['^', 'Tab'] },
    { what: 'Find and Replace', labels: ['^', '⌥', 'F'], mac: false, caps: ['^', 'Alt', 'F'] },
    {
      what: 'Split Pane Horizontally',
      labels: ['⌘', '⇧', '\\'],
      mac: false,
      caps: ['Ctrl', 'Shift', '\\'],
    },
    { what: 'Navigate Up', labels: ['↑'], mac: false, caps: ['↑'] },
    { what: 'Delete on macOS', labels: ['⌘', '⌫'], mac: true, caps: ['⌘', '⌫'] },
  ])('shows $what as its caps', ({ labels, mac, caps }) => {
    expect(keyCaps(labels, mac)).toEqual(caps);
  });

  it('names and tests the main modifier by platform', () => {
    expect(isMacPlatform('MacIntel')).toBe(true);
    expect(isMacPlatform('Linux x86_64')).toBe(false);
    expect(keyString('k', false)).toBe('mod+k');
    expect(keyString('k', true)).toBe('meta+k');
    expect(hasMainModifier({ ctrlKey: true, metaKey: false }, false)).toBe(true);
    expect(hasMainModifier({ ctrlKey: false, metaKey: true }, false)).toBe(false);
    expect(hasMainModifier({ ctrlKey: true, metaKey: false }, true)).toBe(false);
    expect(keyText(['⌘', 'T'], false)).toBe('Ctrl+T');
  });
});
