// A real agent host, the MCP TypeScript SDK client, creating a display
// through `vesk-run mcp`, launching an application into it and destroying
// it again. The daemon's desktop is a private Xvfb, never the user's.
//
//   node tests/e2e/mcp_displays.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The desktop Xvfb and the daemon are this script's children and
// are stopped and reaped before it exits.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const binary = process.argv[2];
if (!binary) {
  console.error("usage: node mcp_displays.mjs <vesk-run>");
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, what, ms = 10000) {
  for (let waited = 0; !condition(); waited += 10) {
    assert.ok(waited < ms, what);
    await sleep(10);
  }
}

function child(command, args, env) {
  const proc = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return { proc, exited, stderr: () => stderr };
}

// An Xvfb on a display number that nothing uses, in the range of the test
// X servers.
async function startDesktop() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 60000 + Math.floor(Math.random() * 5000);
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = child("Xvfb", [`:${n}`, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], {});
    await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`) || xvfb.proc.exitCode !== null, "Xvfb did not start");
    if (xvfb.proc.exitCode === null) return { ...xvfb, display: `:${n}` };
  }
  throw new Error("no free display number for the desktop Xvfb");
}

// The text of a successful tool call, parsed.
async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, name);
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  return JSON.parse(result.content[0].text);
}

function environOf(pid) {
  const entries = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").filter((e) => e.includes("="));
  return Object.fromEntries(entries.map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]));
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
    return !/^[XZ]/.test(stat.slice(stat.lastIndexOf(")") + 2));
  } catch {
    return false;
  }
}

async function main() {
  const desktop = await startDesktop();
  const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/root", DISPLAY: desktop.display };
  const daemon = child(binary, ["serve", "--socket", socket], env);
  let client;
  try {
    await waitFor(() => existsSync(socket), "the daemon did not create its socket");
    client = new Client({ name: "vesk-e2e", version: "1.0.0" });
    await client.connect(new StdioClientTransport({ command: binary, args: ["mcp", "--socket", socket], env }));

    const created = await call(client, "vesk_display_create", { preview: false });
    assert.deepEqual(Object.keys(created), ["display", "display_id"]);
    assert.match(created.display_id, /^d-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$/);
    assert.match(created.display, /^:\d+$/);
    const id = created.display_id;

    assert.deepEqual(await call(client, "vesk_display_info", { display_id: id }), {
      app_count: 0,
      display: created.display,
      height: 800,
      width: 1280,
    });

    const { pid } = await call(client, "vesk_app_launch", { display_id: id, command: "xclock" });
    assert.ok(Number.isInteger(pid) && pid > 0, `pid ${pid}`);
    assert.ok(running(pid), "the application is not running");
    assert.equal(environOf(pid).DISPLAY, created.display);
    assert.equal((await call(client, "vesk_display_info", { display_id: id })).app_count, 1);

    assert.deepEqual(await call(client, "vesk_display_destroy", { display_id: id }), { success: true });
    assert.ok(!running(pid), "the application outlived its display");
    await assert.rejects(client.callTool({ name: "vesk_display_info", arguments: { display_id: id } }), (error) => {
      assert.equal(error.code, -32603);
      assert.match(error.message, new RegExp(`display not found: ${id}`));
      return true;
    });

    await client.close();
    client = undefined;
  } finally {
    if (client) await client.close().catch(() => {});
    daemon.proc.kill("SIGTERM");
    const { code, signal } = await daemon.exited;
    desktop.proc.kill("SIGKILL");
    await desktop.exited;
    rmSync(dir, { recursive: true, force: true });
    assert.equal(signal, null, `daemon ended by ${signal}: ${daemon.stderr()}`);
    assert.equal(code, 0, `daemon exit status ${code}: ${daemon.stderr()}`);
  }
}

main().then(
  () => console.log("mcp displays end-to-end: ok"),
  (error) => {
    console.error("mcp displays end-to-end failed:", error);
    process.exit(1);
  },
);
