import { afterEach, describe, expect, it } from 'vitest';

import { BUILT_IN_THEMES, registerCustomThemes, themeKind } from './themeKinds';

const LIGHT = [
  'default-light',
  'bright-light',
  'catppuccin-latte',
  'synthwave-light',
  'solarized',
  'vesper-light',
  'rose',
  'rosepine-dawn',
  'gruvbox-light',
  'ayu-light',
  'olive',
  'forest-light',
  'xcode-light',
];

describe('themeKind', () => {
  afterEach(() => registerCustomThemes([]));

  it('gives the thirteen light built-ins light and the other twenty-three dark', () => {
    expect(BUILT_IN_THEMES).toHaveLength(36);
    for (const theme of BUILT_IN_THEMES) {
      expect(themeKind(theme.id), theme.id).toBe(LIGHT.includes(theme.id) ? 'light' : 'dark');
    }
  });

  it.each([
    {
      case: 'custom theme with dark false',
      themes: [{ id: 'c1', dark: false }],
      id: 'c1',
      kind: 'light',
    },
    {
      case: 'custom theme with dark true',
      themes: [{ id: 'c1', dark: true }],
      id: 'c1',
      kind: 'dark',
    },
    { case: 'custom theme without dark', themes: [{ id: 'c1' }], id: 'c1', kind: 'dark' },
    { case: 'unknown identifier', themes: [], id: 'no-such-theme', kind: 'dark' },
    { case: 'no theme', themes: [], id: undefined, kind: 'dark' },
    // A custom theme never changes the kind of a built-in identifier.
    {
      case: 'custom theme named like a built-in',
      themes: [{ id: 'default-light', dark: true }],
      id: 'default-light',
      kind: 'light',
    },
  ])('$case', ({ themes, id, kind }) => {
    registerCustomThemes(themes);
    expect(themeKind(id)).toBe(kind);
  });
});
