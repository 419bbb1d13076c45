// The real desktop application under Xvfb, on a data folder of the test's
// own, driven through its JSON-lines control channel.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const REPO_ROOT = resolve(import.meta.dirname, '..', '..', '..');
export const DESKTOP_APP =
  process.env.VELLARIS_APP ?? join(REPO_ROOT, 'build', 'ui', 'vellaris-test-app');

export type Message = Record<string, unknown>;

/** The session variables a second launch needs to reach the running application. */
const SESSION_VARIABLES = ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'XAUTHORITY'] as const;

export function launchDesktopApp(dataDir: string) {
  const sessionFile = join(dataDir, 'session.env');
  // The wrapper writes down its bus and display, then becomes the application.
  const wrapper = `printf '%s\\n' ${SESSION_VARIABLES.map((name) => `"$${name}"`).join(' ')} > "$1"; shift; exec "$@"`;
  const child = spawn(
    'dbus-run-session',
    ['--', 'xvfb-run', '-a', 'sh', '-c', wrapper, 'session', sessionFile, DESKTOP_APP],
    {
      env: {
        ...process.env,
        VELLARIS_DATA_DIR: dataDir,
        VELLARIS_TEST_CONTROL: '1',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
      // Its own process group: the bus, the X server and the web processes end with it.
      detached: true,
    },
  );
  const exited = new Promise((done) => child.once('exit', done));
  const messages: Message[] = [];
  const waiters: (() => void)[] = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    try {
      messages.push(JSON.parse(line) as Message);
      waiters.splice(0).forEach((wake) => wake());
    } catch {
      // Not a control line.
    }
  });
  const next = async (test: (message: Message) => boolean) => {
    for (;;) {
      const found = messages.find(test);
      if (found) return found;
      await new Promise<void>((wake) => waiters.push(wake));
    }
  };
  let ids = 0;
  const request = async (body: Message) => {
    ids += 1;
    const id = ids;
    child.stdin.write(`${JSON.stringify({ id, ...body })}\n`);
    return next((message) => message.id === id);
  };
  /** Runs `script` in the window `window` (the main one unless named); answers its value. */
  const evaluate = async (script: string, window?: string) =>
    (await request({ op: 'eval', script, ...(window === undefined ? {} : { window }) })).ok;
  const labels = async () =>
    ((await request({ op: 'windows' })).ok as { label: string }[]).map((entry) => entry.label);
  const stop = async () => {
    child.stdin.end();
    process.kill(-child.pid!, 'SIGTERM');
    await exited;
  };
  /** Starts the application again with `args` in the same session; answers its exit status. */
  const launchAgain = async (args: string[]) => {
    const values = readFileSync(sessionFile, 'utf8').split('\n');
    const session = Object.fromEntries(SESSION_VARIABLES.map((name, i) => [name, values[i] ?? '']));
    const second = spawn(DESKTOP_APP, args, {
      env: {
        ...process.env,
        ...session,
        VELLARIS_DATA_DIR: dataDir,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      },
      stdio: 'ignore',
    });
    return new Promise<number | null>((done) => second.once('exit', done));
  };
  return { next, request, evaluate, labels, stop, launchAgain };
}
