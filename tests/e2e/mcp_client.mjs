// A real agent host, the MCP TypeScript SDK client, driving `vesk-run mcp`
// over stdio against a daemon on a private socket.
//
//   node tests/e2e/mcp_client.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The daemon is this script's own child and is stopped and
// reaped before it exits.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { baseEnv, connect, finish, run, scriptArgs, serve } from "./support.mjs";

const [binary] = scriptArgs("node mcp_client.mjs <vesk-run>");

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");
const env = baseEnv();

async function main() {
  const daemon = serve(binary, socket, env);
  let client;
  try {
    client = await connect(binary, socket, env);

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
    await finish({ client, daemon, dir });
  }
  assert.match(daemon.stderr(), /SIGTERM received, stopping displays\n/);
}

run("mcp client", main);
