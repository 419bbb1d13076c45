import { describe, expect, it } from 'vitest';

import { normalizeClipboardMarkdown, normalizeMarkdown } from './normalize';

describe('the Markdown normalisation', () => {
  it.each([
    {
      name: 'undoubles backslashes before letters in inline math',
      from: 'a $\\\\alpha + \\\\beta$ b',
      to: 'a $\\alpha + \\beta$ b',
    },
    {
      name: 'leaves text outside math alone',
      from: 'path C:\\\\Users and $x$',
      to: 'path C:\\\\Users and $x$',
    },
    { name: 'leaves display math alone', from: '$$\\\\alpha$$', to: '$$\\\\alpha$$' },
    { name: 'leaves a span closed after a blank alone', from: '$\\\\alpha $', to: '$\\\\alpha $' },
    {
      name: 'keeps doubled backslashes before non-letters',
      from: '$a \\\\\\\\ b$',
      to: '$a \\\\\\\\ b$',
    },
    { name: 'turns CR LF into LF', from: 'a\r\nb\rc', to: 'a\nb\nc' },
  ])('$name', ({ from, to }) => {
    expect(normalizeMarkdown(from)).toBe(to);
  });

  it('undoes a whole text of one command only in the clipboard form', () => {
    expect(normalizeMarkdown('\\\\frac_{a}^{b}')).toBe('\\\\frac_{a}^{b}');
    expect(normalizeClipboardMarkdown(' \\\\sum*_{i}^n ')).toBe(' \\sum*_{i}^n ');
    expect(normalizeClipboardMarkdown('\\\\alpha and more')).toBe('\\\\alpha and more');
  });

  it('gives the same answer once the cache has turned over', () => {
    const texts = Array.from({ length: 30 }, (_, i) => `$\\\\x${i}$`);
    const first = texts.map(normalizeMarkdown);
    expect(texts.map(normalizeMarkdown)).toEqual(first);
    expect(first[0]).toBe('$\\x0$');
  });
});
