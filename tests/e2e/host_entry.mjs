// The agent-host entry that scripts/host-config prints, used exactly as
// written by a real host (the MCP TypeScript SDK client): its bridge starts
// the daemon, which answers tools/list and a tool call; the daemon is then
// stopped with `vesk-run stop`. The entry's environment names a private
// socket, so no daemon of the machine is touched.
//
//   node tests/e2e/host_entry.mjs
//
// Exits 0 when every check holds; prints the failed check and exits 1.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, isAbsolute, join } from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { call, run, runMark, sleep } from "./support.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");

async function main() {
  const shellEnv = { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/root", VESK_SOCKET_PATH: socket };
  const printed = execFileSync("bash", [join(root, "scripts", "host-config")], { env: shellEnv }).toString();
  const entry = JSON.parse(printed).mcpServers["vesk-run"];
  assert.ok(isAbsolute(entry.command), entry.command);
  assert.ok(existsSync(entry.command), `${entry.command} is not built`);
  assert.deepEqual(entry.args, ["mcp"]);
  assert.deepEqual(entry.env, shellEnv);

  let client;
  try {
    client = new Client({ name: "vesk-e2e-host", version: "1.0.0" });
    // The suite run's mark goes along, so that a daemon left behind is found.
    const env = { ...entry.env, ...runMark };
    await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args, env }));
    const { tools } = await client.listTools();
    assert.equal(tools.length, 34);
    assert.ok(tools.some((tool) => tool.name === "vesk_ocr"));
    const apps = await call(client, "vesk_list_apps", {});
    assert.equal(apps.count, apps.apps.length);
    await client.close();
    client = undefined;
  } finally {
    if (client) await client.close().catch(() => {});
    // The bridge started the daemon in a session of its own.
    const stop = { env: entry.env, stdio: ["ignore", "pipe", "pipe"] };
    try {
      execFileSync(entry.command, ["stop"], stop);
    } catch {}
    for (let i = 0; i < 1000 && existsSync(socket); i++) await sleep(10);
    const gone = !existsSync(socket);
    rmSync(dir, { recursive: true, force: true });
    assert.ok(gone, "the daemon did not stop");
  }
}

run("host entry", main);
