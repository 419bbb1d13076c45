// Drives pages served by the loopback test host in Debian's Chromium:
//   node loopback_host.test.mjs <path to vellaris-test-host>
// Exits 77 (skipped) when playwright-core is not installed here.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
const host = spawn(hostPath, ['--data-dir', data, '--root', testPage], { stdio: ['pipe', 'pipe', 'inherit'] });
const ready = JSON.parse(
  await new Promise((resolve, reject) => {
    createInterface({ input: host.stdout }).once('line', resolve);
    host.once('exit', (code) => reject(new Error(`test host ended early (${code})`)));
  }),
);
const base = ready.url;
const pageUrl = (label) => `${base}?token=${ready.token}&label=${encodeURIComponent(label)}`;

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

async function openPage(context, label) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error(`[${label}]`, error));
  await page.goto(pageUrl(label));
  await page.evaluate(() => window.vellarisHost.ready);
  return page;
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
  const main = await openPage(context, 'main');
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
    await other.waitForFunction(() => window.heard.length === 2);
    await main.waitForFunction(() => window.heard.length === 1);
    await main.waitForTimeout(200);
    assert.deepEqual(await main.evaluate(() => window.heard), ['to all']);
    assert.deepEqual(await other.evaluate(() => window.heard), ['to all', 'to ws only']);
  });

  await check('window operations are recorded stubs', async () => {
    await other.evaluate(() => window.vellarisHost.invoke('plugin:window|minimize', {}));
    const recorded = await main.evaluate(async () => (await fetch('/__test/recorded')).json());
    assert.deepEqual(recorded.at(-1), { window: 'ws-3f1c', call: 'window|minimize', args: {} });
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
  host.stdin.end();
  await new Promise((resolve) => host.once('exit', resolve));
  rmSync(data, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.log(`${failures.length} failed: ${failures.join(', ')}`);
  process.exit(1);
}
