// The real desktop application under Xvfb: the main window shows the built
// interface, revealed by the page itself and shown by it (the host creates the
// main window hidden).
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { deflateSync } from 'node:zlib';

import { describe, expect, it } from 'vitest';

import { DESKTOP_APP, launchDesktopApp } from './support/desktopApp';
import { launchBrowser, seededStore } from './support/harness';

const APP = DESKTOP_APP;
const RESULTS = resolve(import.meta.dirname, '..', 'test-results');
const SCREENSHOT = join(RESULTS, 'desktop-main.png');
const TREE_SCREENSHOT = join(RESULTS, 'desktop-tree.png');
const PANES_SCREENSHOT = join(RESULTS, 'desktop-panes.png');
const CALENDAR_SCREENSHOT = join(RESULTS, 'desktop-calendar.png');
const MEDIA_SCREENSHOT = join(RESULTS, 'desktop-media.png');
const MEDIA_BLOCKS_SCREENSHOT = join(RESULTS, 'desktop-media-blocks.png');

const launchApp = launchDesktopApp;

/** A PNG of `width` × `height` whose colour runs from `from` to `to` across (RGB). */
function gradientPng(width: number, height: number, from: number[], to: number[]): Buffer {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      for (let c = 0; c < 3; c++) {
        const share = (x + y) / (width + height);
        rows[y * (width * 3 + 1) + 1 + x * 3 + c] = Math.round(
          from[c]! + (to[c]! - from[c]!) * share,
        );
      }
    }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (data: Buffer) => {
    let c = 0xffffffff;
    for (const byte of data) c = crcTable[(c ^ byte) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from('89504e470d0a1a0a', 'hex'),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * `live` (a recorder's WebM: no length, no seek index) as an encoder writes a file: with
 * its duration, and cue points (before the clusters) at the clusters that start with a
 * key frame. A player reading it as a stream can seek only by such an index.
 */
function indexedWebm(live: Buffer): Buffer {
  const idAt = (at: number) => {
    let width = 1;
    while (!(live[at]! & (0x80 >> (width - 1)))) width++;
    return { id: live.subarray(at, at + width).toString('hex'), width };
  };
  const sizeAt = (at: number) => {
    let width = 1;
    while (!(live[at]! & (0x80 >> (width - 1)))) width++;
    let value = live[at]! & (0xff >> width);
    let unknown = value === 0xff >> width;
    for (let i = 1; i < width; i++) {
      value = value * 256 + live[at + i]!;
      unknown &&= live[at + i] === 0xff;
    }
    return { value, width, unknown };
  };
  const uint = (id: number, value: number) => {
    const out = Buffer.alloc(10);
    out[0] = id;
    out[1] = 0x88;
    out.writeBigUInt64BE(BigInt(value), 2);
    return out;
  };
  const element = (id: string, body: Buffer) => {
    const size = Buffer.alloc(8);
    size.writeBigUInt64BE(BigInt(body.length) | (1n << 56n));
    return Buffer.concat([Buffer.from(id, 'hex'), size, body]);
  };
  const segment = live.indexOf(Buffer.from('18538067', 'hex'));
  const start = segment + 4 + sizeAt(segment + 4).width;
  let info = -1;
  let firstCluster = -1;
  let end = 0;
  const clusters: { at: number; time: number }[] = [];
  for (let at = start; at < live.length;) {
    const { id, width } = idAt(at);
    const size = sizeAt(at + width);
    const body = at + width + size.width;
    if (id === '1549a966') info = at;
    if (id !== '1f43b675') {
      at = body + size.value;
      continue;
    }
    if (firstCluster < 0) firstCluster = at;
    const cluster = { at, time: 0, key: false, seen: false };
    for (at = body; at < live.length;) {
      const child = idAt(at);
      if (child.id === '1f43b675') break;
      const length = sizeAt(at + child.width);
      const data = at + child.width + length.width;
      if (child.id === 'e7') cluster.time = live.readUIntBE(data, length.value);
      // A simple block says whether it is a key frame; a block group, by having no reference.
      let block = child.id === 'a3' ? data : -1;
      let key = child.id === 'a3' && (live[data + 3]! & 0x80) !== 0;
      if (child.id === 'a0') {
        key = true;
        for (let inner = data; inner < data + length.value;) {
          const part = idAt(inner);
          const partSize = sizeAt(inner + part.width);
          if (part.id === 'a1') block = inner + part.width + partSize.width;
          if (part.id === 'fb') key = false;
          inner += part.width + partSize.width + partSize.value;
        }
      }
      if (block >= 0) {
        if (!cluster.seen) cluster.key = key;
        cluster.seen = true;
        end = Math.max(end, cluster.time + live.readInt16BE(block + 1) + 33);
      }
      at = data + length.value;
    }
    if (cluster.key) clusters.push(cluster);
  }
  const infoSize = sizeAt(info + 4);
  const infoEnd = info + 4 + infoSize.width + infoSize.value;
  const duration = Buffer.alloc(11);
  duration.set([0x44, 0x89, 0x88]);
  duration.writeDoubleBE(end, 3);
  // Every cue point has the same size, so the clusters' new places are known beforehand.
  const cuesSize = 12 + clusters.length * 27;
  const cues = element(
    '1c53bb6b',
    Buffer.concat(
      clusters.map(({ at, time }) => {
        const track = Buffer.concat([
          Buffer.from([0xf7, 0x81, 0x01]),
          uint(0xf1, at - start + duration.length + cuesSize),
        ]);
        const position = Buffer.concat([Buffer.from([0xb7, 0x80 | track.length]), track]);
        const point = Buffer.concat([uint(0xb3, time), position]);
        return Buffer.concat([Buffer.from([0xbb, 0x80 | point.length]), point]);
      }),
    ),
  );
  const infoHeader = Buffer.from(live.subarray(info, info + 4 + infoSize.width));
  infoHeader.writeUIntBE(
    infoSize.value + duration.length + (infoSize.width === 1 ? 0x80 : 0),
    4,
    infoSize.width,
  );
  return Buffer.concat([
    live.subarray(0, info),
    infoHeader,
    live.subarray(info + 4 + infoSize.width, infoEnd),
    duration,
    live.subarray(infoEnd, firstCluster),
    cues,
    live.subarray(firstCluster),
  ]);
}

/** Three seconds of a moving picture recorded as WebM (VP8) by Chromium. */
async function recordWebm(): Promise<Buffer> {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const base64 = await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 320;
      canvas.height = 180;
      const context = canvas.getContext('2d')!;
      const recorder = new MediaRecorder(canvas.captureStream(30), {
        mimeType: 'video/webm;codecs=vp8',
        videoKeyFrameIntervalDuration: 250,
      } as MediaRecorderOptions);
      const parts: Blob[] = [];
      recorder.ondataavailable = (event) => parts.push(event.data);
      const stopped = new Promise((done) => (recorder.onstop = done));
      const started = performance.now();
      recorder.start(250);
      await new Promise<void>((done) => {
        const draw = () => {
          const t = (performance.now() - started) / 1000;
          context.fillStyle = `hsl(${(t * 120) % 360}, 70%, 45%)`;
          context.fillRect(0, 0, 320, 180);
          context.fillStyle = '#fff';
          context.fillRect(20 + ((t * 90) % 260), 70, 40, 40);
          context.font = '28px sans-serif';
          context.fillText(`${t.toFixed(1)} s`, 20, 40);
          if (t < 3) requestAnimationFrame(draw);
          else done();
        };
        draw();
      });
      recorder.stop();
      await stopped;
      const bytes = new Uint8Array(await new Blob(parts, { type: 'video/webm' }).arrayBuffer());
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    });
    return indexedWebm(Buffer.from(base64, 'base64'));
  } finally {
    await browser.close();
  }
}

/** A workspace folder holding `files`, with `editor` settings, written as the application's store. */
function seedNotes(
  dataDir: string,
  uuid: string,
  files: Record<string, string | Buffer>,
  editor?: Record<string, unknown>,
): string {
  const folder = join(dataDir, 'Notes');
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(join(folder, name, '..'), { recursive: true });
    writeFileSync(join(folder, name), content);
  }
  const store = seededStore([{ uuid, name: 'Notes', path: folder }]);
  if (editor) {
    const record = store.workspace[uuid] as { settings?: Record<string, unknown> };
    record.settings = { ...(record.settings ?? {}), editor };
  }
  writeFileSync(join(dataDir, '.store.dat'), JSON.stringify({ store }));
  return folder;
}

describe.skipIf(!existsSync(APP))('the desktop application', () => {
  it('shows the interface in its main window', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    mkdirSync(RESULTS, { recursive: true });
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () =>
            app.evaluate(
              "return document.documentElement.classList.contains('vellaris-startup-ready') && document.body.innerText.includes('Writing without friction.')",
            ),
          { timeout: 15_000 },
        )
        .toBe(true);
      // Ready on its own, whether or not a busy machine let the fallback reveal it first.
      await expect
        .poll(
          () =>
            app.evaluate(
              "return performance.getEntriesByName('vellaris:startup-unblocked').length",
            ),
          { timeout: 15_000 },
        )
        .toBe(1);
      expect((await app.request({ op: 'snapshot', path: SCREENSHOT })).ok).toBe(true);
      expect(statSync(SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('places the tab strips of two panes in the top bar', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '22222222-2222-4222-8222-222222222222';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const press = (code: string) =>
      app.evaluate(
        `document.dispatchEvent(new KeyboardEvent('keydown', { code: '${code}', key: '', ctrlKey: true, bubbles: true })); return true`,
      );
    const count = (selector: string) =>
      app.evaluate(`return document.querySelectorAll('${selector}').length`);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect.poll(() => count('[data-testid="pane-layout"]'), { timeout: 20_000 }).toBe(1);
      await press('KeyT');
      // The split acts on the focused tab: wait until the new tab is the active one,
      // not merely drawn (on a busy machine the two come apart).
      await expect
        .poll(() => count('[data-testid="top-bar"] [role="tab"][aria-selected="true"]'), {
          timeout: 20_000,
        })
        .toBe(1);
      await press('Backslash');
      await expect.poll(() => count('[data-testid="pane"]'), { timeout: 20_000 }).toBe(2);
      await expect
        .poll(() => count('[data-testid="top-bar"] [role="tab"]'), { timeout: 20_000 })
        .toBe(2);
      // Each strip lies over its own pane.
      const aligned = await app.evaluate(`
        const panes = [...document.querySelectorAll('[data-testid="pane"]')];
        const strips = [...document.querySelectorAll('[data-testid="top-bar"] [data-testid="tab-strip"]')];
        return panes.every((pane) => strips.some((strip) => {
          const a = pane.getBoundingClientRect();
          const b = strip.getBoundingClientRect();
          return Math.abs(a.left - b.left) < 2 && Math.abs(a.width - b.width) < 2;
        }));`);
      expect(aligned).toBe(true);
      expect((await app.request({ op: 'snapshot', path: PANES_SCREENSHOT })).ok).toBe(true);
      expect(statSync(PANES_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('opens a Markdown file of a workspace handed over by a second launch as a tab', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(join(folder, 'Plans'), { recursive: true });
    writeFileSync(join(folder, 'Plans', 'Q3.md'), '# Q3\n');
    const uuid = '33333333-3333-4333-8333-333333333333';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const tabs = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]')].map((tab) => tab.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () =>
            app.evaluate(`return document.querySelectorAll('[data-testid="pane-layout"]').length`),
          { timeout: 20_000 },
        )
        .toBe(1);
      expect(await tabs()).toEqual([]);
      expect(await app.launchAgain([join(folder, 'Plans', 'Q3.md')])).toBe(0);
      await expect.poll(tabs, { timeout: 30_000 }).toEqual(['Plans/Q3']);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('opens the note a vellaris link of a second launch names', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(join(folder, 'Projects'), { recursive: true });
    writeFileSync(join(folder, 'Projects', 'Plan.md'), '# Plan\n');
    const uuid = '44444444-4444-4444-8444-444444444444';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Work', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const tabs = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]')].map((tab) => tab.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      // The link is taken once the window listens for links (the launching-link check is done).
      await expect
        .poll(
          () =>
            app.evaluate(
              "return sessionStorage.getItem('vellaris_initial_deeplink_checked') === 'true'",
            ),
          { timeout: 30_000 },
        )
        .toBe(true);
      expect(await tabs()).toEqual([]);
      expect(await app.launchAgain(['vellaris://open?path=Projects/Plan&workspace=Work'])).toBe(0);
      await expect.poll(tabs, { timeout: 30_000 }).toEqual(['Projects/Plan']);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('shows the notes tree in the global sidebar', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Notes');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '22222222-2222-4222-8222-222222222222';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Notes', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    const rows = () =>
      app.evaluate(
        `return [...document.querySelectorAll('[role="tree"] [role="treeitem"]')].map((row) => row.textContent)`,
      );
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(
          () => app.evaluate(`return document.body.innerText.includes('No files in workspace')`),
          {
            timeout: 20_000,
          },
        )
        .toBe(true);
      // The new-note button makes the note through the file service; the tree shows its row.
      await app.evaluate(
        `document.querySelector('button[aria-label="New Note at Root"]').click(); return true`,
      );
      await expect.poll(rows, { timeout: 20_000 }).toEqual(['Untitled']);
      expect(existsSync(join(folder, 'Untitled.md'))).toBe(true);
      expect((await app.request({ op: 'snapshot', path: TREE_SCREENSHOT })).ok).toBe(true);
      expect(statSync(TREE_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('honours content-visibility, which keeps typing in a large note fast', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      // A block far below the viewport with content-visibility: auto is skipped: no layout inside it.
      const skipped = await app.evaluate(`
        const far = document.createElement('div');
        far.style.cssText = 'position: absolute; top: 100000px; content-visibility: auto; contain-intrinsic-size: auto 20px';
        const inner = document.createElement('div');
        inner.style.height = '500px';
        far.append(inner);
        document.body.append(far);
        const supported = CSS.supports('content-visibility', 'auto');
        const height = far.getBoundingClientRect().height;
        far.remove();
        return { supported, height };`);
      console.info(`WebKitGTK content-visibility: ${JSON.stringify(skipped)}`);
      expect(skipped).toEqual({ supported: true, height: 20 });
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });

  it('shows the sidebar calendar in week mode', async () => {
    const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
    const folder = join(dataDir, 'Days');
    mkdirSync(folder);
    mkdirSync(RESULTS, { recursive: true });
    const uuid = '66666666-6666-4666-8666-666666666666';
    writeFileSync(
      join(dataDir, '.store.dat'),
      JSON.stringify({ store: seededStore([{ uuid, name: 'Days', path: folder }]) }),
    );
    const app = launchApp(dataDir);
    try {
      await app.next((message) => message.event === 'shown' && message.window === 'main');
      await expect
        .poll(() => app.evaluate(`return Boolean(document.querySelector('[data-week]'))`), {
          timeout: 20_000,
        })
        .toBe(true);
      // A week number opens that week's note, which puts the grid in week mode.
      await app.evaluate(`document.querySelector('[data-week]').click(); return true`);
      await expect
        .poll(
          () =>
            app.evaluate(
              `return document.querySelector('[data-testid="calendar"]').dataset.weekMode === 'true'`,
            ),
          { timeout: 20_000 },
        )
        .toBe(true);
      expect((await app.request({ op: 'snapshot', path: CALENDAR_SCREENSHOT })).ok).toBe(true);
      expect(statSync(CALENDAR_SCREENSHOT).size).toBeGreaterThan(1000);
    } finally {
      await app.stop();
      rmSync(dataDir, { recursive: true, force: true });
    }
  });
  it(
    'shows an image, a media stack and a WebM video that plays on from where a timestamp link seeks it',
    { timeout: 180_000 },
    async () => {
      const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
      mkdirSync(RESULTS, { recursive: true });
      const folder = seedNotes(dataDir, '77777777-7777-4777-8777-777777777777', {
        '.attachments/harbour.png': gradientPng(480, 200, [30, 90, 160], [240, 180, 60]),
        '.attachments/one.png': gradientPng(240, 160, [200, 40, 80], [250, 200, 200]),
        '.attachments/two.png': gradientPng(240, 160, [20, 140, 90], [200, 250, 220]),
        '.attachments/clip.webm': await recordWebm(),
        'Media.md':
          '# Media\n\n![[harbour.png]]\n\n<!-- vellaris:media-stack size="small" -->\n[[one.png]]\n[[two.png]]\n<!-- /vellaris:media-stack -->\n\n![[clip.webm]]\n\n- [0:01](vel-video://ts?file=clip.webm&t=1) the square crosses\n\n![[gone.webm]]\n',
      });
      const app = launchApp(dataDir);
      const value = (script: string) => app.evaluate(script);
      try {
        await app.next((message) => message.event === 'shown' && message.window === 'main');
        await expect
          .poll(
            () => value(`return document.querySelectorAll('[data-testid="pane-layout"]').length`),
            {
              timeout: 30_000,
            },
          )
          .toBe(1);
        expect(await app.launchAgain([join(folder, 'Media.md')])).toBe(0);
        // The image and the stack's first item have loaded, the video, played from a blob
        // of its attachment, has read its length, and the one whose file is gone says so.
        await expect
          .poll(
            () =>
              value(`
                const images = [...document.querySelectorAll('.ProseMirror img')];
                const video = document.querySelector('.ProseMirror video[src^="blob:"]');
                const missing = document.querySelector('.ProseMirror .media-missing');
                return images.filter((img) => img.complete && img.naturalWidth > 0).length >= 2 &&
                  Boolean(video) && video.readyState >= 1 && video.duration > 2 &&
                  missing?.textContent === 'gone.webm seems to have been deleted.';`),
            { timeout: 60_000 },
          )
          .toBe(true);
        // A click on the timestamp link seeks the note's video and selects it.
        await value(`
          const link = document.querySelector('.ProseMirror .media-timestamp');
          const box = link.getBoundingClientRect();
          const at = { clientX: box.left + 4, clientY: box.top + box.height / 2, button: 0, detail: 1, bubbles: true, cancelable: true, view: window };
          for (const type of ['mousedown', 'mouseup', 'click']) link.dispatchEvent(new MouseEvent(type, at));
          return true;`);
        await expect
          .poll(
            () =>
              value(`
                const video = document.querySelector('.ProseMirror video');
                return Boolean(document.querySelector('.ProseMirror .media-video.ProseMirror-selectednode')) &&
                  Math.abs(video.currentTime - 1) < 0.05;`),
            { timeout: 30_000 },
          )
          .toBe(true);
        // It plays on from there: the player's "playing" event, and its time past the link's.
        await value(`
          const video = document.querySelector('.ProseMirror video');
          window.videoPlaying = false;
          video.addEventListener('playing', () => (window.videoPlaying = true), { once: true });
          video.muted = true;
          void video.play();
          return true;`);
        await expect
          .poll(
            () =>
              value(`
                const video = document.querySelector('.ProseMirror video');
                return { playing: window.videoPlaying, past: video.currentTime > 1.3, error: video.error?.code ?? null };`),
            { timeout: 60_000 },
          )
          .toEqual({ playing: true, past: true, error: null });
        expect((await app.request({ op: 'snapshot', path: MEDIA_SCREENSHOT })).ok).toBe(true);
        expect(statSync(MEDIA_SCREENSHOT).size).toBeGreaterThan(1000);
      } finally {
        await app.stop();
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  );

  it(
    'shows math, a Mermaid diagram, highlighted code, a table and a callout',
    { timeout: 120_000 },
    async () => {
      const dataDir = mkdtempSync(join(tmpdir(), 'vellaris-desktop-'));
      mkdirSync(RESULTS, { recursive: true });
      const folder = seedNotes(
        dataDir,
        '88888888-8888-4888-8888-888888888888',
        {
          'Blocks.md': [
            '# Blocks',
            'Energy is $E=mc^2$ in one line.',
            '$$\n\\int_0^1 x^2 \\, dx = \\frac{1}{3}\n$$',
            '```mermaid\ngraph LR\n  A[Draft] --> B{Review}\n  B --> C[Publish]\n  B --> A\n```',
            '```ts\nexport function total(items: number[]): number {\n  return items.reduce((sum, item) => sum + item, 0); // all of them\n}\n```',
            '| Step | Owner |\n| --- | --- |\n| Draft | Ana |\n| Review | [[Team]] |',
            '> [!TIP]\n> Diagrams redraw when their text changes.',
            '',
          ].join('\n\n'),
          'Team.md': 'team\n',
        },
        { showMath: true },
      );
      const app = launchApp(dataDir);
      const value = (script: string) => app.evaluate(script);
      try {
        await app.next((message) => message.event === 'shown' && message.window === 'main');
        await expect
          .poll(
            () => value(`return document.querySelectorAll('[data-testid="pane-layout"]').length`),
            {
              timeout: 30_000,
            },
          )
          .toBe(1);
        expect(await app.launchAgain([join(folder, 'Blocks.md')])).toBe(0);
        await expect
          .poll(
            () =>
              value(`
              const root = document.querySelector('.ProseMirror');
              return Boolean(root) &&
                Boolean(root.querySelector('[data-type="inline-math"] .katex')) &&
                Boolean(root.querySelector('[data-type="math-block"] .katex-display')) &&
                Boolean(root.querySelector('[data-testid="mermaid-diagram"] svg')) &&
                root.querySelectorAll('[data-type="code-block"] code span[style*="color"]').length > 3 &&
                Boolean(root.querySelector('table td')) &&
                Boolean(root.querySelector('[data-type="callout"]'));`),
            { timeout: 60_000 },
          )
          .toBe(true);
        expect((await app.request({ op: 'snapshot', path: MEDIA_BLOCKS_SCREENSHOT })).ok).toBe(
          true,
        );
        expect(statSync(MEDIA_BLOCKS_SCREENSHOT).size).toBeGreaterThan(1000);
      } finally {
        await app.stop();
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  );
});
