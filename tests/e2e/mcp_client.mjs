// A real agent host, the MCP TypeScript SDK client, driving `vesk-run mcp`
// over stdio against a daemon on a private socket.
//
//   node tests/e2e/mcp_client.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The daemon is this script's own child and is stopped and
// reaped before it exits.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const binary = process.argv[2];
if (!binary) {
  console.error("usage: node mcp_client.mjs <vesk-run>");
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");
const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/root" };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startDaemon() {
  const daemon = spawn(binary, ["serve", "--socket", socket], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  daemon.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => daemon.on("exit", (code, signal) => resolve({ code, signal })));
  for (let i = 0; i < 500 && !existsSync(socket); i++) await sleep(10);
  assert.ok(existsSync(socket), "the daemon did not create its socket");
  return { daemon, exited, stderr: () => stderr };
}

async function main() {
  const { daemon, exited, stderr } = await startDaemon();
  let client;
  try {
    const transport = new StdioClientTransport({ command: binary, args: ["mcp", "--socket", socket], env });
    client = new Client({ name: "vesk-e2e", version: "1.0.0" });
    await client.connect(transport);

    const info = client.getServerVersion();
    assert.deepEqual(info, { name: "vesk-run", version: "0.1.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    const { tools } = await client.listTools();
    assert.equal(tools.length, 34);
    assert.equal(tools[0].name, "vesk_display_create");
    assert.equal(tools[33].name, "vesk_preview_close");
    for (const tool of tools) {
      assert.match(tool.name, /^vesk_[a-z_]+$/);
      assert.equal(tool.inputSchema.type, "object", tool.name);
    }

    const waited = await client.callTool({ name: "vesk_wait", arguments: { ms: 5 } });
    assert.deepEqual(waited.content, [{ type: "text", text: '{"success":true}' }]);
    assert.notEqual(waited.isError, true);

    // A failed call is a JSON-RPC error with the daemon's text.
    await assert.rejects(client.callTool({ name: "vesk_nope", arguments: {} }), (error) => {
      assert.equal(error.code, -32603);
      assert.match(error.message, /invalid argument: unknown tool: vesk_nope/);
      return true;
    });
    await assert.rejects(client.callTool({ name: "vesk_wait", arguments: { ms: -1 } }), /invalid arguments: /);

    await client.close();
    client = undefined;
  } finally {
    if (client) await client.close().catch(() => {});
    daemon.kill("SIGTERM");
    const { code, signal } = await exited;
    rmSync(dir, { recursive: true, force: true });
    assert.equal(signal, null, `daemon ended by ${signal}: ${stderr()}`);
    assert.equal(code, 0, `daemon exit status ${code}: ${stderr()}`);
  }
  assert.match(stderr(), /SIGTERM received, stopping displays\n/);
}

main().then(
  () => console.log("mcp client end-to-end: ok"),
  (error) => {
    console.error("mcp client end-to-end failed:", error);
    process.exit(1);
  },
);
