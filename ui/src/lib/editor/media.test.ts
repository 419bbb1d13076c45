import { describe, expect, it } from 'vitest';

import { codeBlockCollapseKey, mediaCollapseKey } from './collapseKeys';
import { resizeBounds, resizeStart, resizedWidth } from './mediaSize';
import {
  formatTimestamp,
  parseTimestamp,
  parseTimestampHref,
  timestampHref,
  timestampMarkdown,
  videoNameKey,
} from './timestamps';
import {
  YOUTUBE_THUMBNAIL,
  bridgeMessage,
  readBridge,
  readDirectMessage,
  youtubePlayerAddress,
  youtubeVideoId,
} from './youtube';

describe('timestamps', () => {
  it.each([
    [0, '0:00'],
    [65, '1:05'],
    [599, '9:59'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [36_000, '10:00:00'],
    [12.9, '0:12'],
    [-4, '0:00'],
    [Number.NaN, '0:00'],
  ])('%s seconds are written %s', (seconds, text) => {
    expect(formatTimestamp(seconds)).toBe(text);
  });

  it.each([
    ['1:05', 65],
    ['0:00', 0],
    ['12:34', 754],
    ['1:02:05', 3725],
    ['10:59:59', 39_599],
    [' 2:30 ', 150],
    ['1:65', 0],
    ['60:00', 0],
    ['1:60:00', 0],
    ['1:5', 0],
    ['123:00', 0],
    ['1:02:3', 0],
    ['1:02:03:04', 0],
    ['abc', 0],
    ['', 0],
    ['-1:00', 0],
  ])('"%s" reads as %i seconds', (text, seconds) => {
    expect(parseTimestamp(text)).toBe(seconds);
  });

  it('writes a link the reader reads back, whatever the title holds', () => {
    const title = 'Trip & talk #2.webm';
    const href = timestampHref(title, 3725.7);
    expect(href).toBe('vel-video://ts?file=Trip%20%26%20talk%20%232.webm&t=3725');
    expect(parseTimestampHref(href)).toEqual({ file: title, seconds: 3725 });
    expect(timestampMarkdown('clip', 65)).toBe('[1:05](vel-video://ts?file=clip&t=65)');
  });

  it.each([
    ['vellaris-video:?file=clip.mp4&t=12', { file: 'clip.mp4', seconds: 12 }],
    ['vel-video://ts?file=clip&t=1:05', { file: 'clip', seconds: 65 }],
    ['vel-video://ts?file=clip&t=soon', { file: 'clip', seconds: 0 }],
    ['vel-video://ts', { file: '', seconds: 0 }],
    ['https://example.com/?file=clip&t=3', null],
    ['', null],
  ])('reads the address %s', (href, target) => {
    expect(parseTimestampHref(href)).toEqual(target);
  });

  it('compares video names decoded, trimmed and lower-cased', () => {
    expect(videoNameKey(' My%20Clip.WEBM ')).toBe('my clip.webm');
    expect(videoNameKey('100%')).toBe('100%');
  });
});

describe('collapse keys', () => {
  it.each([
    ['typescript', 'const a = 1;\nconst b = 2;', 12, 'typescript-consta=1;constb=2;-12'],
    ['python', ' '.repeat(49) + 'x'.repeat(30), 0, 'python-x-0'],
    [
      'rust',
      'a b c d e f g h i j k l m n o p q r s t u v w',
      undefined,
      'rust-abcdefghijklmnopqrst-unknown',
    ],
    ['', '', null, 'plaintext--unknown'],
  ])('code block in %s', (language, text, pos, key) => {
    expect(codeBlockCollapseKey(language, text, pos)).toBe(key);
  });

  it.each([
    [
      'image',
      { alt: 'A sunny day at the beach house', src: 'x.png' },
      40,
      'image-Asunnydayatthebeachhouse-40',
    ],
    [
      'image',
      { alt: '', src: 'vellaris-attachment:cat.png' },
      3,
      'image-vellaris-attachment:cat.-3',
    ],
    [
      'video',
      { src: 'vellaris-attachment:My%20Trip.webm', title: 'ignored' },
      7,
      'video-MyTrip.webm-7',
    ],
    ['video', { src: '', title: 'Holiday clip' }, undefined, 'video-Holidayclip-unknown'],
    [
      'video',
      { src: 'https://example.com/media/', title: '' },
      1,
      'video-https://example.com/medi-1',
    ],
  ] as const)('%s %j', (kind, attrs, pos, key) => {
    expect(mediaCollapseKey(kind, attrs, pos)).toBe(key);
  });
});

describe('resize limits', () => {
  it.each([
    [false, 700, { min: 200, max: 660 }],
    [false, 0, { min: 200, max: 800 }],
    [false, null, { min: 200, max: 800 }],
    [true, 150, { min: 80, max: 150 }],
    [true, undefined, { min: 80, max: 800 }],
    [true, 50, { min: 80, max: 80 }],
  ])('in a cell %s, measured %s', (inCell, measured, bounds) => {
    expect(resizeBounds(inCell, measured)).toEqual(bounds);
  });

  it.each([
    [300, 500, 300],
    [0, 500, 500],
    [null, null, 400],
  ])('starts from the shown %s, stored %s', (shown, stored, start) => {
    expect(resizeStart(shown, stored)).toBe(start);
  });

  it.each([
    [400, -1000, 80],
    [100, 20.4, 120],
    [100, 500, 150],
  ])('a drag from %i by %i in a 150 px cell gives %i', (start, delta, width) => {
    expect(resizedWidth(start, delta, resizeBounds(true, 150))).toBe(width);
  });
});

describe('YouTube addresses', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=10', 'dQw4w9WgXcQ'],
    ['https://m.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://youtu.be/dQw4w9WgXcQ?si=x', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/embed/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?rel=0', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/shorts/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=short', null],
    ['https://www.youtube.com/channel/UC123', null],
    ['https://evil.example/watch?v=dQw4w9WgXcQ', null],
    ['javascript:alert(1)//youtu.be/dQw4w9WgXcQ', null],
    ['not a url', null],
  ])('%s names %s', (address, id) => {
    expect(youtubeVideoId(address)).toBe(id);
  });

  it('uses the privacy-enhanced embed without the bridge page or outside the application', () => {
    for (const options of [
      { bridge: '', servedByApplication: true, pageOrigin: 'vellaris://localhost' },
      {
        bridge: 'https://api.example.com/api/youtube_embed',
        servedByApplication: false,
        pageOrigin: 'http://127.0.0.1:5173',
      },
    ]) {
      const address = youtubePlayerAddress('dQw4w9WgXcQ', options);
      const url = new URL(address.src);
      expect(address.kind).toBe('direct');
      expect(`${url.origin}${url.pathname}`).toBe(
        'https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ',
      );
      expect(Object.fromEntries(url.searchParams)).toEqual({
        enablejsapi: '1',
        origin: options.pageOrigin,
        controls: '0',
        playsinline: '1',
        rel: '0',
      });
    }
  });

  it('uses the bridge page when the application serves the interface', () => {
    expect(
      youtubePlayerAddress('dQw4w9WgXcQ', {
        bridge: 'https://api.example.com/api/youtube_embed',
        servedByApplication: true,
        pageOrigin: 'vellaris://localhost',
      }),
    ).toEqual({
      kind: 'bridge',
      src: 'https://api.example.com/api/youtube_embed?v=dQw4w9WgXcQ&bridge=2',
      origin: 'https://api.example.com',
    });
    expect(YOUTUBE_THUMBNAIL('dQw4w9WgXcQ')).toBe(
      'https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg',
    );
  });
});

describe('bridge messages', () => {
  const frame = { name: 'card frame' };
  const origin = 'https://api.example.com';
  const state = {
    source: 'vellaris-youtube-bridge',
    type: 'state',
    currentTime: 12.5,
    duration: 90,
    playerState: 1,
  };

  it.each([
    ['the frame from its origin', { origin, source: frame, data: state }, true],
    ['as JSON text', { origin, source: frame, data: JSON.stringify(state) }, true],
    ['another origin', { origin: 'https://evil.example', source: frame, data: state }, false],
    ['another frame', { origin, source: { name: 'other' }, data: state }, false],
    ['no frame', { origin, source: null, data: state }, false],
    ['another source', { origin, source: frame, data: { ...state, source: 'other' } }, false],
    ['an unknown type', { origin, source: frame, data: { ...state, type: 'eval' } }, false],
    ['text that is not JSON', { origin, source: frame, data: '{' }, false],
  ])('a message from %s is accepted: %s', (_label, event, accepted) => {
    const message = readBridge(event, origin, frame);
    expect(message !== null).toBe(accepted);
    if (accepted) {
      expect(message).toEqual({ type: 'state', currentTime: 12.5, duration: 90, playing: true });
    }
  });

  it('ignores direct-embed messages from elsewhere', () => {
    const data = JSON.stringify({
      event: 'infoDelivery',
      info: { currentTime: 3, playerState: 2 },
    });
    const good = { origin: 'https://www.youtube-nocookie.com', source: frame, data };
    expect(readDirectMessage(good, frame)).toEqual({
      type: 'state',
      currentTime: 3,
      playing: false,
    });
    expect(readDirectMessage({ ...good, origin: 'https://evil.example' }, frame)).toBeNull();
    expect(readDirectMessage({ ...good, source: {} }, frame)).toBeNull();
  });

  it('sends commands with its own source', () => {
    expect(bridgeMessage({ type: 'seekTo', seconds: 30 })).toEqual({
      source: 'vellaris-youtube',
      type: 'seekTo',
      seconds: 30,
    });
  });
});
