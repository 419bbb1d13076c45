import { describe, expect, it } from 'vitest';

import { embedForLink, fillFromMetadata, isAcceptedLinkTarget } from './externalLinks';

describe('link targets', () => {
  it.each([
    { target: 'javascript:alert(1)', accepted: false },
    { target: 'JavaScript:alert(1)', accepted: false },
    { target: ' javascript:alert(1)', accepted: false },
    { target: 'java\tscript:alert(1)', accepted: false },
    { target: 'data:text/html,<script>alert(1)</script>', accepted: false },
    { target: 'vbscript:msgbox(1)', accepted: false },
    { target: 'mailto:a@b', accepted: true },
    { target: 'https://example.com/a?b#c', accepted: true },
    { target: 'about:blank', accepted: true },
    { target: 'not a url', accepted: false },
    { target: '/relative/path', accepted: false },
  ])('$target', ({ target, accepted }) => {
    expect(isAcceptedLinkTarget(target)).toBe(accepted);
  });
});

describe('the embed a link becomes', () => {
  it.each([
    {
      href: 'https://cdn.example.com/pics/cat%20photo.PNG?x=1',
      made: {
        type: 'image',
        src: 'https://cdn.example.com/pics/cat%20photo.PNG?x=1',
        alt: 'cat photo',
      },
    },
    {
      href: 'example.com/a.webp',
      made: { type: 'image', src: 'https://example.com/a.webp', alt: 'a' },
    },
    { href: 'https://example.com/.gif', made: { type: 'image', alt: 'the text' } },
  ])('image: $href', ({ href, made }) => {
    expect(embedForLink(href, 'the text')).toMatchObject(made);
  });

  it.each([
    'https://youtu.be/abc_DEF-12',
    'https://www.youtube.com/watch?v=abc_DEF-12&t=3',
    'https://youtube.com/shorts/abc_DEF-12',
    'https://m.youtube.com/embed/abc_DEF-12',
    'youtu.be/abc_DEF-12',
  ])('YouTube: %s', (href) => {
    expect(embedForLink(href, 'video')).toMatchObject({
      type: 'linkEmbed',
      attrs: { kind: 'youtube', embedUrl: 'https://www.youtube.com/embed/abc_DEF-12' },
    });
  });

  it.each([
    { href: 'https://www.example.org/post', domain: 'example.org' },
    { href: 'https://www.youtube.com/channel/x', domain: 'youtube.com' },
    { href: 'ftp://files.example.net/a.png', domain: 'files.example.net' },
    { href: 'https://notyoutube.com/watch?v=abc', domain: 'notyoutube.com' },
  ])('a link card: $href', ({ href, domain }) => {
    expect(embedForLink(href, 'Post')).toEqual({
      type: 'linkEmbed',
      attrs: {
        kind: 'link',
        url: href,
        title: 'Post',
        domain,
        image: '',
        description: '',
        embedUrl: '',
      },
    });
  });

  it('refuses an address that does not parse', () => {
    expect(embedForLink('http://[::1', 'x')).toBeNull();
  });

  it('fills only the empty fields from the page metadata', () => {
    const made = embedForLink('https://example.org/post', 'My own title');
    if (made?.type !== 'linkEmbed') throw new Error('expected a link card');
    expect(
      fillFromMetadata(made.attrs, {
        title: 'Page title',
        description: 'About it',
        image: 'https://example.org/i.png',
        url: 'https://www.other.example/post',
      }),
    ).toEqual({
      ...made.attrs,
      title: 'My own title',
      description: 'About it',
      image: 'https://example.org/i.png',
    });
    expect(
      fillFromMetadata(
        { ...made.attrs, domain: '', title: '' },
        { title: 'Page title', description: null, image: null, url: 'https://www.other.example/x' },
      ),
    ).toMatchObject({ domain: 'other.example', title: 'Page title', description: '' });
  });
});
