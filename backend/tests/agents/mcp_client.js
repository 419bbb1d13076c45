#!/usr/bin/env node
// A real MCP client for the proxy's tests: starts the program given on its
// command line as an MCP server over standard input and output (with this
// process's environment), then runs one request per line of its own
// standard input and writes one JSON line per answer:
//   {"op":"list"}                              -> {"tools":[...]}
//   {"op":"call","name":N,"arguments":A}       -> {"result":{...}} or {"error":"..."}
//   {"op":"bench","name":N,"count":C}          -> {"p50":ms,"p99":ms}
"use strict";

const readline = require("readline");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StdioClientTransport,
} = require("@modelcontextprotocol/sdk/client/stdio.js");

async function main() {
  const [command, ...args] = process.argv.slice(2);
  const transport = new StdioClientTransport({
    command,
    args,
    env: { ...process.env },
  });
  const client = new Client({ name: "vellaris-test", version: "1.0.0" });
  await client.connect(transport);
  const write = (value) => process.stdout.write(JSON.stringify(value) + "\n");
  write({ connected: true });
  for await (const line of readline.createInterface({ input: process.stdin })) {
    const request = JSON.parse(line);
    try {
      if (request.op === "list") {
        write({ tools: (await client.listTools()).tools });
      } else if (request.op === "call") {
        write({
          result: await client.callTool({
            name: request.name,
            arguments: request.arguments,
          }),
        });
      } else if (request.op === "ping") {
        write({ ping: await client.ping() });
      } else if (request.op === "bench") {
        // Sequential round trips, each timed here: milliseconds at p50 and p99.
        const times = [];
        for (let i = 0; i < request.count; i += 1) {
          const start = process.hrtime.bigint();
          await client.callTool({ name: request.name, arguments: { i } });
          times.push(Number(process.hrtime.bigint() - start) / 1e6);
        }
        times.sort((a, b) => a - b);
        const at = (q) =>
          times[Math.min(times.length - 1, Math.floor(q * times.length))];
        write({ p50: at(0.5), p99: at(0.99) });
      }
    } catch (error) {
      write({ error: String(error && error.message) });
    }
  }
  await client.close();
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack) + "\n");
  process.exit(1);
});
