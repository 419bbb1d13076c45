#!/usr/bin/env node
// A scripted stand-in for the agent programs, for tests only. It is linked
// into a temporary folder under each agent's program name and put first on
// PATH; its role comes from the name it was started under, its script from
// the JSON file named by STAND_IN_SCENARIO. It appends one JSON line per
// happening to STAND_IN_LOG: its start (argv, cwd, pid, process group, the
// environment variables the scenario names) and every line it reads.
'use strict';

const fs = require('fs');
const path = require('path');

const role = path.basename(process.argv[1]).replace(/\.(exe|cmd|bat)$/, '');
const scenario = process.env.STAND_IN_SCENARIO
  ? JSON.parse(fs.readFileSync(process.env.STAND_IN_SCENARIO, 'utf8'))
  : {};

function log(entry) {
  if (process.env.STAND_IN_LOG) {
    fs.appendFileSync(process.env.STAND_IN_LOG, JSON.stringify(entry) + '\n');
  }
}

function processGroup() {
  const stat = fs.readFileSync('/proc/self/stat', 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
}

function writeAll(fd, data) {
  let buffer = Buffer.isBuffer(data) ? data : Buffer.from(data, 'utf8');
  while (buffer.length > 0) {
    try {
      buffer = buffer.subarray(fs.writeSync(fd, buffer));
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
    }
  }
}

const send = (value) => writeAll(1, JSON.stringify(value) + '\n');

// Standard input as lines; null at its end. Nothing is read before the
// first nextLine(), so a role can play an agent that never reads its input.
const lines = [];
const waiting = [];
let pending = '';
let ended = false;
let reading = false;
function startReading() {
  if (reading) return;
  reading = true;
  process.stdin.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let at;
    while ((at = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, at);
      pending = pending.slice(at + 1);
      log({ event: 'stdin', line });
      if (waiting.length > 0) waiting.shift()(line);
      else lines.push(line);
    }
  });
  process.stdin.on('end', () => {
    ended = true;
    while (waiting.length > 0) waiting.shift()(null);
  });
}
function nextLine() {
  startReading();
  if (lines.length > 0) return Promise.resolve(lines.shift());
  if (ended) return Promise.resolve(null);
  return new Promise((resolve) => waiting.push(resolve));
}

// Steps, each an object: {send: value} writes one JSON line; {delta: text}
// an agent-message delta; {raw: text} and {hex: bytes} write as they are;
// {stderr: text} one error-output line; {stderrFill: n} n bytes of error output; {repeat: n, line: value} n copies of
// one line; {awaitLine: true, echo: bool} waits for our next line (echo sends
// it back as a delta); {fill: n} writes n bytes of "x" without a line
// feed; {sleep: ms} pauses; {hang: true} never goes on; {signal: name}
// ends the program by that signal;
// {callTool: {name, arguments}} calls a tool through the MCP client and
// sends the result's text as a Claude Code text delta (an OpenCode "text"
// line in the opencode role); {exit: code} ends the
// program.
async function play(steps, client) {
  for (const step of steps || []) {
    if ('sleep' in step) await new Promise((resolve) => setTimeout(resolve, step.sleep));
    if ('hang' in step) await new Promise(() => setInterval(() => {}, 1 << 30));
    if ('signal' in step) process.kill(process.pid, step.signal);
    if ('callTool' in step) {
      const result = await client.callTool(step.callTool);
      log({ event: 'toolResult', result });
      const text = (result.content || []).map((block) => block.text || '').join('');
      if (role === 'opencode') send({ type: 'text', part: { type: 'text', text } });
      else send({ type: 'stream_event', event: { delta: { type: 'text_delta', text } } });
    }
    if ('send' in step) send(step.send);
    if ('delta' in step) {
      send({ jsonrpc: '2.0', method: 'item/agentMessage/delta', params: { delta: step.delta } });
    }
    if ('raw' in step) writeAll(1, step.raw);
    if ('hex' in step) writeAll(1, Buffer.from(step.hex, 'hex'));
    if ('fill' in step) {
      const block = Buffer.alloc(1 << 20, 'x');
      for (let left = step.fill; left > 0; left -= block.length) {
        writeAll(1, block.subarray(0, Math.min(left, block.length)));
      }
    }
    if ('stderr' in step) writeAll(2, step.stderr + '\n');
    if ('stderrFill' in step) writeAll(2, Buffer.alloc(step.stderrFill, 'e'));
    if ('repeat' in step) {
      // Written in large blocks, so the reader, not this program, sets the pace.
      const block = [];
      const text = JSON.stringify(step.line) + '\n';
      for (let index = 0; index < step.repeat; ++index) {
        block.push(text);
        if (block.length === 1000) writeAll(1, block.splice(0).join(''));
      }
      writeAll(1, block.join(''));
    }
    if ('awaitLine' in step) {
      const line = await nextLine();
      if (step.echo && line !== null) {
        send({ jsonrpc: '2.0', method: 'item/agentMessage/delta', params: { delta: line } });
      }
    }
    if ('exit' in step) process.exit(step.exit);
  }
}

const DEFAULT_ANSWERS = {
  initialize: { result: { userAgent: 'stand-in' } },
  'thread/start': { result: { thread: { id: 'th1' } } },
  'turn/start': { result: { turn: { id: 'tu1' } } },
  'model/list': { result: { data: [] } },
  'account/read': { result: { account: null, requiresOpenaiAuth: false } },
  'account/rateLimits/read': { result: { rateLimits: null } },
};

function answer(id, reply) {
  if (reply.none) return;
  if ('raw' in reply) return writeAll(1, reply.raw);
  const message = { id: 'id' in reply ? reply.id : id, jsonrpc: '2.0' };
  if ('error' in reply) message.error = reply.error;
  if ('result' in reply) message.result = reply.result;
  send(message);
}

// The Codex app-server: answers initialize, thread/start, turn/start and
// the three account and model queries (steps in `before[method]` come before
// an answer), then, after turn/start, plays `stream`.
async function codex() {
  for (;;) {
    const line = await nextLine();
    if (line === null) process.exit(0);
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      continue;
    }
    const method = message.method;
    if (!(method in DEFAULT_ANSWERS)) continue;
    await play((scenario.before || {})[method]);
    answer(message.id, (scenario.answers || {})[method] || DEFAULT_ANSWERS[method]);
    if (method === 'turn/start') await play(scenario.stream);
  }
}

// Claude Code: reads its one input line, names the other scratch folders
// beside its working folder, and with --mcp-config starts the server the
// file names through the MCP SDK and lists its tools; then plays
// `claude.steps` and exits with `claude.exit` (0 when absent).
async function claude() {
  const script = scenario.claude || {};
  const args = process.argv.slice(2);
  if (args.includes('--safe-mode')) return claudeModels(script.models || {});
  if (args[0] === 'auth' && args[1] === 'status') {
    const status = script.authStatus || {};
    writeAll(1, status.output || '');
    await play(status.steps);
    process.exit(status.exit ?? 0);
  }
  if (script.readInput !== false) await nextLine();
  const parent = path.dirname(process.cwd());
  log({
    event: 'scratch',
    siblings: fs.readdirSync(parent).filter((name) => name.startsWith('vellaris-')).sort(),
  });
  const at = args.indexOf('--mcp-config');
  let client = null;
  if (at >= 0) {
    const server = JSON.parse(fs.readFileSync(args[at + 1], 'utf8')).mcpServers.vellaris;
    const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
    client = new Client({ name: 'stand-in-claude', version: '1.0.0' });
    await client.connect(
      new StdioClientTransport({ command: server.command, args: server.args, env: server.env }),
    );
    log({ event: 'tools', names: (await client.listTools()).tools.map((tool) => tool.name) });
  }
  await play(script.steps, client);
  if (client) await client.close();
  process.exit(script.exit ?? 0);
}

// Claude Code's model list: reads the control request, plays `before`,
// answers a control response with `response` (its request_id set to the
// request's unless given), then plays `after`; exits 0 at the end of input.
async function claudeModels(script) {
  const request = JSON.parse(await nextLine());
  await play(script.before);
  if (script.response) {
    const response = { request_id: request.request_id, ...script.response };
    send({ type: 'control_response', response });
  }
  await play(script.after);
  while ((await nextLine()) !== null);
  process.exit(0);
}

// All of standard input, read as it comes.
function readAll() {
  return new Promise((resolve) => {
    const chunks = [];
    process.stdin.on('data', (chunk) => chunks.push(chunk));
    process.stdin.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// A file's content and mode, or nulls when it cannot be read.
function copyOf(file) {
  try {
    return { content: fs.readFileSync(file, 'utf8'), mode: fs.statSync(file).mode & 0o777 };
  } catch {
    return { content: null, mode: null };
  }
}

// OpenCode: reads all of its input and logs it with its whole environment,
// a copy of $OPENCODE_CONFIG_DIR/opencode.json and of the credentials in
// $XDG_DATA_HOME/opencode; with opencode.json it starts the MCP server the
// file names through the MCP SDK and lists its tools; then plays
// `opencode.steps` and exits with `opencode.exit` (0 when absent). With
// "--pure models" it prints `opencode.models.output`, plays its `steps` and
// exits with its `exit`.
async function opencode() {
  const script = scenario.opencode || {};
  if (process.argv[2] === '--pure' && process.argv[3] === 'models') {
    const models = script.models || {};
    log({ event: 'env', env: process.env });
    writeAll(1, models.output || '');
    await play(models.steps);
    process.exit(models.exit ?? 0);
  }
  const input = script.readInput !== false ? await readAll() : null;
  log({ event: 'input', text: input });
  log({ event: 'env', env: process.env });
  const configFile = path.join(process.env.OPENCODE_CONFIG_DIR || '', 'opencode.json');
  const config = copyOf(configFile);
  log({ event: 'config', ...config });
  log({
    event: 'auth',
    ...copyOf(path.join(process.env.XDG_DATA_HOME || '', 'opencode', 'auth.json')),
  });
  let client = null;
  if (config.content !== null) {
    const server = JSON.parse(config.content).mcp.vellaris;
    const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
    client = new Client({ name: 'stand-in-opencode', version: '1.0.0' });
    await client.connect(
      new StdioClientTransport({
        command: server.command[0],
        args: server.command.slice(1),
        env: server.environment,
      }),
    );
    log({ event: 'tools', names: (await client.listTools()).tools.map((tool) => tool.name) });
  }
  await play(script.steps, client);
  if (client) await client.close();
  process.exit(script.exit ?? 0);
}

log({
  event: 'start',
  time: Date.now(),
  role,
  argv: process.argv.slice(2),
  cwd: process.cwd(),
  pid: process.pid,
  pgid: processGroup(),
  env: Object.fromEntries((scenario.logEnv || []).map((name) => [name, process.env[name] ?? null])),
});
// Copies of the files it is pointed at: paths named in `logFiles`, and the
// argument after each option named in `logArgFiles` (such as a config file).
const pointedAt = [...(scenario.logFiles || [])];
process.argv.slice(2).forEach((arg, index, args) => {
  if ((scenario.logArgFiles || []).includes(arg) && index + 1 < args.length)
    pointedAt.push(args[index + 1]);
});
for (const file of pointedAt) {
  let content = null;
  let mode = null;
  try {
    content = fs.readFileSync(file, 'utf8');
    mode = fs.statSync(file).mode & 0o777;
  } catch {}
  log({ event: 'file', path: file, content, mode });
}
// A terminal emulator: its start (argv) is logged, and it ends.
const terminal = async () => process.exit(0);
const roles = { codex, claude, opencode, terminal };
if (!roles[role]) {
  writeAll(2, `stand-in: no role ${role}\n`);
  process.exit(2);
}
roles[role]().catch((error) => {
  writeAll(2, `stand-in: ${error.stack}\n`);
  process.exit(3);
});
