// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { ICON_COLORS, resolveIconColor } from './iconColors';

describe('resolveIconColor', () => {
  afterEach(() => document.documentElement.style.removeProperty('--color-icon'));

  it('offers twenty colours, Default first', () => {
    expect(ICON_COLORS.map((c) => c.name)).toEqual([
      'theme-icon',
      'blue',
      'periwinkle',
      'teal',
      'emerald',
      'yellow',
      'orange',
      'sand',
      'red',
      'magenta',
      'coral',
      'amber',
      'lime',
      'green',
      'sea-green',
      'cyan',
      'azure',
      'violet',
      'purple',
      'pink',
    ]);
  });

  it.each([
    // A stored extended dark value reads as its name, whatever its case.
    { stored: '#637FE5', theme: 'default-light', want: '#4f69c6' },
    { stored: '#637FE5', theme: 'default-dark', want: '#637fe5' },
    { stored: '#08ab99', theme: 'solarized', want: '#078779' },
    // A dark value of a colour outside the extended set stays as it is.
    { stored: '#60a5fa', theme: 'default-light', want: '#60a5fa' },
    { stored: 'blue', theme: 'default-light', want: '#3b82f6' },
    { stored: 'blue', theme: 'dracula', want: '#60a5fa' },
    { stored: 'blue', theme: 'no-such-theme', want: '#60a5fa' },
    { stored: 'rgba(16, 185, 129, 0.5)', theme: 'default-light', want: '#10b981' },
    { stored: 'rgba(16, 185, 129, 0.5)', theme: 'default-dark', want: '#10b981' },
    { stored: 'rgb(1, 2, 255)', theme: 'default-dark', want: '#0102ff' },
    { stored: '#12345', theme: 'default-dark', want: '#6b7280' },
    { stored: '#11223344', theme: 'default-dark', want: '#112233' },
    { stored: '#zz', theme: 'default-dark', want: '#6b7280' },
    { stored: 'rgb(1,2)', theme: 'default-dark', want: 'rgb(1,2)' },
    { stored: 'tomato', theme: 'default-light', want: 'tomato' },
    { stored: 'x'.repeat(200), theme: 'default-light', want: 'x'.repeat(200) },
  ])('$stored under $theme gives $want', ({ stored, theme, want }) => {
    expect(resolveIconColor(stored, theme)).toBe(want);
  });

  it.each([
    {
      case: 'theme-icon with the theme colour',
      stored: 'theme-icon',
      css: '#ABCDEF',
      want: '#ABCDEF',
    },
    {
      case: 'missing value with the theme colour',
      stored: undefined,
      css: 'rgb(1, 2, 3)',
      want: '#010203',
    },
    { case: 'theme-icon without a theme colour', stored: 'theme-icon', css: '', want: '#6b7280' },
    { case: 'missing value without a theme colour', stored: null, css: '', want: '#6b7280' },
  ])('$case', ({ stored, css, want }) => {
    if (css) document.documentElement.style.setProperty('--color-icon', css);
    expect(resolveIconColor(stored, 'default-light')).toBe(want);
  });
});
