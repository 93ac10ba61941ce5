// A real agent host, the MCP TypeScript SDK client, creating a display
// through `vesk-run mcp`, launching an application into it and destroying
// it again. The daemon's desktop is a private Xvfb, never the user's.
//
//   node tests/e2e/mcp_displays.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The desktop Xvfb and the daemon are this script's children and
// are stopped and reaped before it exits.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import {
  baseEnv, call, connect, finish, run, scriptArgs, serve, startDesktop, stopDesktop,
} from "./support.mjs";

const [binary] = scriptArgs("node mcp_displays.mjs <vesk-run>");

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");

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
  const env = baseEnv({ DISPLAY: desktop.display });
  const daemon = serve(binary, socket, env);
  let client;
  try {
    client = await connect(binary, socket, env);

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
    await finish({ client, daemon, dir, cleanUp: () => stopDesktop(desktop) });
  }
}

run("mcp displays", main);
