// A page in Debian's Chromium, served from an origin of its own on loopback,
// tries to reach a tool bridge the way a hostile web page could:
//   node browser_reach.mjs <playwright-core's node_modules folder> <bridge port>
// Prints one JSON object, each attempt's outcome by name. Exits 77 (skipped)
// when playwright-core is not installed.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [modules, port] = process.argv.slice(2);
let chromium;
try {
  ({ chromium } = createRequire(join(modules, 'noop.js'))('playwright-core'));
} catch {
  console.error(`playwright-core is not installed in ${modules}`);
  process.exit(77);
}

const page = createServer((request, response) => {
  response.setHeader('content-type', 'text/html');
  response.end('<!doctype html><title>elsewhere</title>');
});
await new Promise((resolve) => page.listen(0, '127.0.0.1', resolve));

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
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${page.address().port}/`);
  const outcomes = await tab.evaluate(async (bridge) => {
    const hello = '{"token":"x"}\n';
    const attempt = async (request) => {
      try {
        const response = await request();
        return `answered ${response.status} ${response.type}`;
      } catch (error) {
        return `refused ${error.name}`;
      }
    };
    const socket = () =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${bridge}/`);
        ws.onopen = () => resolve('answered open');
        ws.onerror = () => resolve('refused error');
      });
    return {
      post: await attempt(() =>
        fetch(`http://127.0.0.1:${bridge}/`, { method: 'POST', body: hello }),
      ),
      postNoCors: await attempt(() =>
        fetch(`http://127.0.0.1:${bridge}/`, {
          method: 'POST',
          body: hello,
          mode: 'no-cors',
        }),
      ),
      get: await attempt(() => fetch(`http://127.0.0.1:${bridge}/`)),
      websocket: await socket(),
    };
  }, port);
  console.log(JSON.stringify(outcomes));
} finally {
  await browser.close();
  page.close();
}
