import { describe, expect, it } from 'vitest';

import { holdsWebImage } from './drops';

describe('pasted HTML', () => {
  it.each([
    ['<p><img src="https://example.com/a.png"></p>', true],
    ["<img alt='x' src='http://example.com/a.png'>", true],
    ['<IMG SRC=https://example.com/a.png>', true],
    ['<img src="data:image/png;base64,AAAA">', false],
    ['<img src="file:///home/me/a.png">', false],
    ['<a href="https://example.com/a.png">a link</a>', false],
    ['', false],
  ])('%s holds a web image: %s', (html, web) => {
    expect(holdsWebImage(html)).toBe(web);
  });
});
