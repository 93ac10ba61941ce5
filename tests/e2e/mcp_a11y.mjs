// A real agent host, the MCP TypeScript SDK client, seeing an application
// through its accessibility tree: it creates a display, launches the GTK
// fixture into it, finds the fixture's window in the desktop overview,
// walks it with the window state, clicks an element by its index and
// verifies the new state. The daemon runs on a private session bus.
//
//   node tests/e2e/mcp_a11y.mjs <path of vesk-run> <path of the fixture script>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The session bus (with every service it started), the daemon
// and its display are stopped before the script exits.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { baseEnv, call, connect, finish, run, scriptArgs, serve, waitFor } from "./support.mjs";

const [binary, fixture] = scriptArgs("node mcp_a11y.mjs <vesk-run> <fixture script>", 2);

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-a11y-"));
const runtimeDir = join(dir, "runtime");
const socket = join(dir, "vesk-run.sock");
const logFile = join(dir, "fixture.log");
// The application's start and its registration on the bus take their time.
const slowly = { ms: 30000, every: 50 };

// The processes whose environment carries the bus's runtime directory: the
// bus and every service it started on demand.
function busProcesses() {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const environ = readFileSync(`/proc/${name}/environ`, "latin1").split("\0");
      if (environ.includes(`XDG_RUNTIME_DIR=${runtimeDir}`)) pids.push(Number(name));
    } catch {
      // gone or not ours
    }
  }
  return pids;
}

function startSessionBus() {
  mkdirSync(runtimeDir, { mode: 0o700 });
  const env = baseEnv({ XDG_RUNTIME_DIR: runtimeDir, GSETTINGS_BACKEND: "memory" });
  const started = spawnSync("dbus-daemon", ["--session", "--fork", "--print-address=1"], { env, encoding: "utf8" });
  assert.equal(started.status, 0, `dbus-daemon did not start: ${started.stderr}`);
  return { ...env, DBUS_SESSION_BUS_ADDRESS: started.stdout.trim() };
}

// Kills the bus and every service it started, and waits until they are gone.
async function stopSessionBus() {
  for (const p of busProcesses()) {
    try {
      process.kill(p, "SIGKILL");
    } catch {
      // already gone
    }
  }
  await waitFor(() => busProcesses().length === 0, "the session bus's processes did not end", { every: 50 });
}

function logLines() {
  return existsSync(logFile) ? readFileSync(logFile, "utf8").split("\n").filter((l) => l) : [];
}

async function main() {
  const env = startSessionBus();
  const daemon = serve(binary, socket, env);
  let client;
  try {
    client = await connect(binary, socket, env, "vesk-e2e-a11y");

    const { display_id } = await call(client, "vesk_display_create", { preview: false });
    const { pid } = await call(client, "vesk_app_launch", {
      display_id,
      command: "/usr/bin/python3",
      args: [fixture, "--log", logFile],
    });

    // The fixture's window, once it is mapped.
    let window;
    await waitFor(async () => {
      const overview = await call(client, "vesk_get_desktop_overview", { display_id, pid, on_screen_only: true });
      assert.ok(overview.processes.some((p) => p.pid === pid), "the fixture is not among the processes");
      window = overview.windows[0];
      return window !== undefined;
    }, "the fixture's window did not appear", slowly);
    assert.equal(window.title, "Vesk Fixture");
    assert.equal(window.pid, pid);
    assert.equal(window.on_screen, true);

    // Its tree, once the application is registered on the accessibility bus.
    let state;
    await waitFor(async () => {
      const result = await client.callTool({
        name: "vesk_get_window_state",
        arguments: { display_id, pid, window_id: window.window_id, include_tree: true },
      }).catch((error) => ({ error }));
      if (result.error) {
        assert.match(result.error.message, /display not found: pid \d+/);
        return false;
      }
      state = JSON.parse(result.content[0].text);
      return true;
    }, "the fixture did not register on the accessibility bus", slowly);
    assert.deepEqual(Object.keys(state), ["app_name", "bounds", "title", "tree", "window_id"]);
    assert.equal(state.window_id, window.window_id);
    const elements = state.tree.elements;
    elements.forEach((e, i) => assert.equal(e.index, i));

    const box = elements.find((e) => e.role === "check box" && e.name === "Enable Feature");
    assert.ok(box, "no check box named Enable Feature");
    assert.equal(box.checked, false);
    assert.equal(box.actionable, true);

    const unchecked = await call(client, "vesk_verify_state", {
      display_id, pid, expect: [{ element: { role: "check box", label_contains: "Enable" } }],
    });
    assert.equal(unchecked.status, "satisfied");

    assert.deepEqual(await call(client, "vesk_click_element", { display_id, pid, index: box.index }), { success: true });
    await waitFor(() => logLines().includes("check Enable Feature on"), "the click did not reach the check box", slowly);

    const after = await call(client, "vesk_get_window_state", {
      display_id, pid, window_id: window.window_id, include_tree: true,
    });
    assert.equal(after.tree.elements[box.index].name, "Enable Feature");
    assert.equal(after.tree.elements[box.index].checked, true);

    const verified = await call(client, "vesk_verify_state", {
      display_id, pid,
      expect: [{ window: { title_contains: "Vesk Fixture" } }, { element: { role: "Check Box", label_contains: "Enable" } }],
    });
    assert.deepEqual(verified, {
      results: [
        { observed: 'windows: ["Vesk Fixture"]', satisfied: true },
        { observed: "matching element found", satisfied: true },
      ],
      status: "satisfied",
    });

    await client.close();
    client = undefined;
  } finally {
    await finish({ client, daemon, dir, cleanUp: stopSessionBus });
  }
}

run("mcp accessibility", main);
