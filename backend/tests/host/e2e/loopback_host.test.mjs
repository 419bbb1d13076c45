// Drives pages served by the loopback test host in Debian's Chromium:
//   node loopback_host.test.mjs <path to vellaris-test-host>
// Exits 77 (skipped) when playwright-core is not installed here.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('playwright-core is not installed (npm ci in backend/tests/host/e2e): skipped');
  process.exit(77);
}

const hostPath = process.argv[2];
const data = mkdtempSync(join(tmpdir(), 'vellaris-e2e-'));
// The host's own test page, whether or not ui/dist has been built.
const testPage = join(dirname(fileURLToPath(import.meta.url)), '../../../tools/test_host/page');
// A local server standing in for an outside one: it records what it was sent.
const fakeRequests = [];
const fake = createServer((request, response) => {
  fakeRequests.push({ method: request.method, url: request.url, headers: request.headers });
  // The release endpoint has no update to offer.
  response.statusCode = request.url.startsWith('/releases/') ? 204 : 200;
  response.setHeader('content-type', 'application/json');
  response.end(response.statusCode === 204 ? undefined : '{"fine":true}');
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
const fakeUrl = `http://127.0.0.1:${fake.address().port}`;

const startLink = 'vellaris://open/note?workspace=one&note=first.md';
const endpointsFile = join(data, 'endpoints.json');
const endpoints = {
  modelHub: `${fakeUrl}/hub`,
  'updater.release': `${fakeUrl}/releases/{{target}}/{{current_version}}`,
};
writeFileSync(endpointsFile, JSON.stringify(endpoints));
const harnessPages = join(data, 'harness pages');
mkdirSync(harnessPages);
writeFileSync(join(harnessPages, 'index.html'), '<!doctype html><title>harness</title>');
const host = spawn(
  hostPath,
  [
    ...['--data-dir', data, '--root', testPage, '--endpoints', endpointsFile],
    ...['--launch', startLink, '--harness-root', harnessPages],
  ],
  { stdio: ['pipe', 'pipe', 'inherit'] },
);
const ready = JSON.parse(
  await new Promise((resolve, reject) => {
    createInterface({ input: host.stdout }).once('line', resolve);
    host.once('exit', (code) => reject(new Error(`test host ended early (${code})`)));
  }),
);
const base = ready.url;
// The driver page: a window of its own label, whatever --root serves.
const pageUrl = (label, path = '__test/driver/') =>
  `${base}${path}?token=${ready.token}&label=${encodeURIComponent(label)}`;
const control = (path, body) =>
  fetch(`${base}__test/${path}?token=${ready.token}`, {
    method: 'POST',
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
const recordedSince = async (since = 0) =>
  (await fetch(`${base}__test/recorded?since=${since}&token=${ready.token}`)).json();
const lastSeq = async () => (await recordedSince()).at(-1)?.seq ?? 0;


const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

async function openPage(context, label, path) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`[${label}]`, error));
  await page.goto(pageUrl(label, path));
  await page.evaluate(() => window.vellarisHost.ready);
  return page;
}

async function waitFor(predicate, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  while (!(await predicate())) {
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`not ok - ${name}\n${error.stack}`);
  }
}

try {
  // One browser context: the token cookie set on the first load is shared.
  const context = await browser.newContext();
  // The page --root serves, as the landed tests opened it.
  const main = await openPage(context, 'main', '');
  const other = await openPage(context, 'ws-3f1c');

  await check('a page calls a back-end command', async () => {
    const answer = await main.evaluate(() =>
      window.vellarisHost.invoke('is_double_modifier_quick_capture_supported', {}),
    );
    assert.equal(answer, true);
    const missing = await main.evaluate(() =>
      window.vellarisHost.invoke('no_such_command_here', {}).catch((e) => e.message),
    );
    assert.equal(missing, 'Command no_such_command_here not found');
  });

  await check('pages read and write the one store', async () => {
    const saved = await main.evaluate(async () => {
      const host = window.vellarisHost;
      const rid = await host.invoke('plugin:store|load', { path: '.store.dat' });
      await host.invoke('plugin:store|set', { rid, key: 'store', value: { config: { zoomLevel: 120 } } });
      await host.invoke('plugin:store|save', { rid });
      return rid;
    });
    const read = await other.evaluate(
      (rid) => window.vellarisHost.invoke('plugin:store|get', { rid, key: 'store' }),
      saved,
    );
    assert.deepEqual(read, { value: { config: { zoomLevel: 120 } }, exists: true });
    const file = JSON.parse(readFileSync(join(data, '.store.dat'), 'utf8'));
    assert.deepEqual(file, { store: { config: { zoomLevel: 120 } } });
  });

  await check('plugin calls outside the capability are refused', async () => {
    const refused = await main.evaluate(() =>
      window.vellarisHost.invoke('plugin:store|delete', { rid: 1, key: 'store' }).catch((e) => e.message),
    );
    assert.equal(refused, 'plugin:store|delete is not allowed');
    const stranger = await openPage(context, 'settings');
    const byLabel = await stranger.evaluate(() =>
      window.vellarisHost.invoke('plugin:os|platform', {}).catch((e) => e.message),
    );
    assert.equal(byLabel, 'plugin:os|platform is not allowed for the window "settings"');
    const backEnd = await stranger.evaluate(() =>
      window.vellarisHost.invoke('is_double_modifier_quick_capture_supported', {}),
    );
    assert.equal(backEnd, true);
    const http = await main.evaluate(() =>
      window.vellarisHost
        .invoke('plugin:http|fetch', { method: 'GET', url: 'http://example.com/' })
        .catch((e) => e.message),
    );
    assert.equal(http, 'URL is not allowed by the scope: http://example.com/');
    await stranger.close();
  });

  await check('events reach every window, emit_to only its target', async () => {
    const listenIn = (page) =>
      page.evaluate(() => {
        window.heard = [];
        return window.vellarisHost.listen('test-ping', (e) => window.heard.push(e.payload));
      });
    await listenIn(main);
    await listenIn(other);
    await main.evaluate(() => window.vellarisHost.emit('test-ping', 'to all'));
    await main.evaluate(() => window.vellarisHost.emitTo('ws-3f1c', 'test-ping', 'to ws only'));
    // A broadcast sent after the targeted event: once main hears it, a stray
    // copy of the targeted one would already have arrived (one connection, in order).
    await main.evaluate(() => window.vellarisHost.emit('test-ping', 'barrier'));
    await other.waitForFunction(() => window.heard.length === 3);
    await main.waitForFunction(() => window.heard.includes('barrier'));
    assert.deepEqual(await main.evaluate(() => window.heard), ['to all', 'barrier']);
    assert.deepEqual(await other.evaluate(() => window.heard), ['to all', 'to ws only', 'barrier']);
  });

  await check('window operations are recorded stubs', async () => {
    await other.evaluate(() => window.vellarisHost.invoke('plugin:window|minimize', {}));
    const recorded = await main.evaluate(async () => (await fetch('/__test/recorded')).json());
    const { window, call, args, ok } = recorded.at(-1);
    assert.deepEqual({ window, call, args, ok }, { window: 'ws-3f1c', call: 'window|minimize', args: {}, ok: true });
  });

  await check('the call log holds commands and plugin calls, secrets redacted', async () => {
    const since = await lastSeq();
    await main.evaluate(
      async ({ url }) =>
        Promise.all([
          window.vellarisHost.invoke('is_double_modifier_quick_capture_supported', { apiKey: 'sk-live-1' }),
          window.vellarisHost
            .invoke('plugin:http|fetch', {
              method: 'GET',
              url,
              headers: [
                ['Authorization', 'Bearer sk-live-2'],
                ['Accept', 'application/json'],
              ],
            })
            .then((rid) => window.vellarisHost.invoke('plugin:http|fetch_send', { rid })),
          window.vellarisHost.invoke('no_such_command_here', { password: 'hunter2' }).catch(() => null),
        ]),
      { url: `${fakeUrl}/models` },
    );
    await waitFor(async () => (await recordedSince(since)).every((entry) => entry.ok !== null));
    const entries = (await recordedSince(since)).filter((entry) => entry.call !== 'http|fetch_send');
    assert.ok(entries.every((entry) => entry.seq > since));
    assert.deepEqual(
      entries.map(({ window, call, args, ok }) => ({ window, call, args, ok })),
      [
        {
          window: 'main',
          call: 'is_double_modifier_quick_capture_supported',
          args: { apiKey: '<redacted>' },
          ok: true,
        },
        {
          window: 'main',
          call: 'http|fetch',
          args: {
            method: 'GET',
            url: `${fakeUrl}/models`,
            headers: [
              ['Authorization', '<redacted>'],
              ['Accept', 'application/json'],
            ],
          },
          ok: true,
        },
        {
          window: 'main',
          call: 'no_such_command_here',
          args: { password: '<redacted>' },
          ok: 'Command no_such_command_here not found',
        },
      ],
    );
    assert.ok(entries.every((entry) => typeof entry.ms === 'number'));
    // The outside server got the real header: only the log hides it.
    assert.equal(fakeRequests.at(-1).headers.authorization, 'Bearer sk-live-2');
    assert.equal(JSON.stringify(entries).includes('sk-live'), false);
  });

  await check('a driver page emits an event that another page hears', async () => {
    // The capability still applies by label: a driver page takes a window's label.
    const driver = await openPage(context, 'ws-driver');
    await other.evaluate(() => {
      window.links = [];
      return window.vellarisHost.listen('deep-link://new-url', (e) => window.links.push(e.payload));
    });
    await driver.evaluate(() => window.vellarisHost.emit('deep-link://new-url', ['vellaris://x']));
    await waitFor(() => other.evaluate(() => window.links.length === 1));
    assert.deepEqual(await other.evaluate(() => window.links), [['vellaris://x']]);
    await driver.close();
  });

  await check('focus picks the deep-link target and raises blur and focus', async () => {
    const wsB = await openPage(context, 'ws-b');
    const listenAll = (page) =>
      page.evaluate(async () => {
        window.seen = [];
        for (const name of ['window://focus', 'window://blur', 'vellaris://deep-link-forward']) {
          await window.vellarisHost.listen(name, (e) => window.seen.push([e.event, e.payload]));
        }
      });
    await listenAll(main);
    await listenAll(wsB);
    const ambient = () => main.evaluate(() => window.vellarisHost.invoke('deep_link_ambient_target_window', {}));
    // The first page of the run took the focus as it connected.
    assert.equal(await ambient(), 'main');
    assert.equal((await control('focus', { label: 'ws-b' })).status, 200);
    await waitFor(() => main.evaluate(() => window.seen.length === 1));
    await waitFor(() => wsB.evaluate(() => window.seen.length === 1));
    assert.deepEqual(await main.evaluate(() => window.seen), [['window://blur', null]]);
    assert.deepEqual(await wsB.evaluate(() => window.seen), [['window://focus', null]]);
    assert.equal(await ambient(), 'ws-b');
    assert.equal(await wsB.evaluate(() => window.vellarisHost.invoke('plugin:window|is_focused', {})), true);
    assert.equal(await main.evaluate(() => window.vellarisHost.invoke('plugin:window|is_focused', {})), false);

    await main.evaluate(() =>
      window.vellarisHost.invoke('forward_deep_link_to_window', { windowLabel: 'ws-b', url: 'vellaris://y' }),
    );
    await waitFor(() => wsB.evaluate(() => window.seen.length === 2));
    assert.deepEqual((await wsB.evaluate(() => window.seen))[1], ['vellaris://deep-link-forward', 'vellaris://y']);
    await main.waitForTimeout(200);
    assert.equal(await main.evaluate(() => window.seen.length), 1);
    await wsB.close();
    // The page left: its window is gone, and focus with it.
    await waitFor(async () => (await ambient()) === 'main');
    assert.equal((await control('focus', { label: 'ws-b' })).status, 404);
  });

  await check('a new window is built, found again, and gone when its page leaves', async () => {
    const uuid = '7d3c9a5e-0b1f-4c2d-9e8a-1f2b3c4d5e6f';
    const open = () =>
      main.evaluate(
        (workspaceUuid) => window.vellarisHost.invoke('open_workspace_in_new_window', { workspaceUuid }),
        uuid,
      );
    const since = await lastSeq();
    const first = await open();
    assert.equal(first.action, 'created');
    const built = (await recordedSince(since)).find((entry) => entry.call === 'window-host|build_window');
    assert.ok(built, 'build_window is recorded');
    const { label, route } = built.args;
    assert.ok(route.includes(uuid), route);
    assert.deepEqual(await open(), { ...first, action: 'focused-existing' });
    // The test opens the window's page at the recorded route; it leaves, the window goes.
    const page = await openPage(context, label, route.replace(/^\//, ''));
    await page.close();
    await waitFor(async () =>
      (await recordedSince(since)).some((entry) => entry.call === 'window-host|destroyed' && entry.window === label),
    );
    assert.equal((await open()).action, 'created');
    assert.equal((await control('close', { label })).status, 200);
  });

  await check('launches: a link at start, a Markdown file handed over later', async () => {
    assert.deepEqual(await main.evaluate(() => window.vellarisHost.invoke('plugin:deep-link|get_current', {})), [
      startLink,
    ]);
    const note = join(data, 'handed over.md');
    writeFileSync(note, '# Handed over\n');
    const answer = await control('launch', [note, 'vellaris://open/later']);
    assert.equal(answer.status, 200);
    const taken = await main.evaluate(() => window.vellarisHost.invoke('take_opened_file_urls', {}));
    assert.deepEqual(taken, [note]);
    assert.deepEqual(await main.evaluate(() => window.vellarisHost.invoke('plugin:deep-link|get_current', {})), [
      'vellaris://open/later',
    ]);
  });

  await check('dialogs answer what the test queued, then cancel', async () => {
    assert.equal((await control('dialogs', ['/tmp/saved here.md', null])).status, 200);
    const save = () => main.evaluate(() => window.vellarisHost.invoke('plugin:dialog|save', {}));
    assert.equal(await save(), '/tmp/saved here.md');
    assert.equal(await save(), null);
    assert.equal(await save(), null);
    assert.equal((await control('dialogs', [['/a.md', '/b.md']])).status, 200);
    assert.deepEqual(
      await main.evaluate(() => window.vellarisHost.invoke('plugin:dialog|open', { multiple: true })),
      ['/a.md', '/b.md'],
    );
  });

  await check('a 25 MiB file crosses the bridge byte for byte', async () => {
    const workspace = join(data, 'big workspace');
    mkdirSync(workspace);
    const size = 25 * 1024 * 1024;
    const stored = await main.evaluate(
      async ({ path, size }) => {
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + 7) & 255;
        return window.vellarisHost.invoke('store_file_to_workspace', {
          path,
          file: Array.from(bytes),
          name: 'big',
          extension: 'bin',
        });
      },
      { path: workspace, size },
    );
    assert.ok(stored);
    const [name] = readdirSync(join(workspace, '.files'));
    const expected = Buffer.alloc(size);
    for (let i = 0; i < size; i += 1) expected[i] = (i * 31 + 7) & 255;
    const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
    assert.equal(digest(readFileSync(join(workspace, '.files', name))), digest(expected));
    const logged = (await recordedSince()).findLast((entry) => entry.call === 'store_file_to_workspace');
    assert.equal(logged.args.file, `<array of ${size} items>`);
    assert.equal(logged.ok, true);
  });

  await check('control endpoints: the overrides, refusals, never a crash', async () => {
    const get = (path, token = ready.token) => fetch(`${base}${path}?token=${token}`);
    assert.deepEqual(await (await get('__test/endpoints')).json(), endpoints);
    // The back end's own addresses follow the file too: the updater asks the fake server.
    const checked = await main.evaluate(() => window.vellarisHost.invoke('plugin:updater|check', {}));
    assert.equal(checked, null);
    assert.match(fakeRequests.at(-1).url, /^\/releases\/linux\/\d/);
    assert.equal(await (await get('__test/harness/')).text(), '<!doctype html><title>harness</title>');
    const refusals = [
      ['POST elsewhere', fetch(`${base}index.html?token=${ready.token}`, { method: 'POST', body: '{}' }), 405],
      ['unknown path', get('__test/nothing-here'), 404],
      ['no token', fetch(`${base}__test/recorded`), 403],
      ['no token, POST', fetch(`${base}__test/focus`, { method: 'POST', body: '{"label":"main"}' }), 403],
      ['malformed JSON', control('launch', '[oops'), 400],
      ['launch of a non-list', control('launch', { arg: 'x' }), 400],
      ['dialog answer of the wrong shape', control('dialogs', [{ path: '/x' }]), 400],
      ['focus without a label', control('focus', {}), 400],
      ['bad since', get('__test/recorded').then(() => fetch(`${base}__test/recorded?since=x&token=${ready.token}`)), 400],
    ];
    for (const [name, request, status] of refusals) {
      const response = await request;
      assert.equal(response.status, status, name);
      if (status === 400) assert.match((await response.json()).error, /\S/, name);
    }
    // A launch naming a missing file is handed over as the desktop host does: queued, no crash.
    assert.equal((await control('launch', ['/no/such/file.md'])).status, 200);
    // A second page under a label already connected is refused; the first keeps working.
    const twin = await context.newPage();
    await twin.goto(pageUrl('main'));
    await waitFor(() => twin.evaluate(() => typeof window.vellarisHost?.refused === 'string'));
    assert.equal(await twin.evaluate(() => window.vellarisHost.refused), 'A window labelled "main" already exists');
    await twin.close();
    assert.equal(await main.evaluate(() => window.vellarisHost.invoke('is_double_modifier_quick_capture_supported', {})), true);
  });

  await check('assets come over the same origin, and only with the token', async () => {
    const file = join(data, 'picture note.txt');
    writeFileSync(file, 'asset body');
    const body = await main.evaluate(
      async (path) => (await fetch(`/asset${encodeURI(path)}`)).text(),
      file,
    );
    assert.equal(body, 'asset body');
    // Only the test run's folders: a file elsewhere is refused, a ".." walk as well.
    const outside = await main.evaluate(async () => [
      (await fetch('/asset/etc/hostname')).status,
      (await fetch('/asset/tmp/../etc/hostname')).status,
    ]);
    assert.deepEqual(outside, [403, 403]);
    const reached = await main.evaluate(async (inside) => {
      const exists = (path) =>
        window.vellarisHost.invoke('plugin:fs|exists', { path }).then(
          (answer) => answer,
          (error) => (error instanceof Error ? error.message : String(error)),
        );
      return [await exists(inside), await exists('/etc/hostname')];
    }, file);
    assert.deepEqual(reached, [true, 'Path is not allowed by the scope: /etc/hostname']);
    const anonymous = await fetch(`${base}asset${encodeURI(file)}`);
    assert.equal(anonymous.status, 403);
    const wrongToken = await fetch(`${base}?token=${'0'.repeat(ready.token.length)}`);
    assert.equal(wrongToken.status, 403);
  });
} finally {
  await browser.close();
  fake.close();
  host.stdin.end();
  await new Promise((resolve) => host.once('exit', resolve));
  rmSync(data, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join(', ')}`);
  process.exit(1);
}
