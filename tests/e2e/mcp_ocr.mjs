// A real agent host, the MCP TypeScript SDK client, reading what an
// application shows: it creates a display through `vesk-run mcp`, launches a
// GTK window with a line of large text there, saves a capture of that
// window with `save_to` and reads the file back with vesk_ocr (the installed
// tesseract, default languages). vesk_list_apps lists the application as
// running. The daemon's desktop is a private Xvfb.
//
//   node tests/e2e/mcp_ocr.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The desktop Xvfb and the daemon are this script's children and
// are stopped and reaped before it exits.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const binary = process.argv[2];
if (!binary) {
  console.error("usage: node mcp_ocr.mjs <vesk-run>");
  process.exit(2);
}

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");
const shown = "Invoice 7342 approved";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(condition, what, ms = 20000) {
  for (let waited = 0; !(await condition()); waited += 100) {
    assert.ok(waited < ms, what);
    await sleep(100);
  }
}

function child(command, args, env) {
  const proc = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return { proc, exited, stderr: () => stderr };
}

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

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, name);
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  return JSON.parse(result.content[0].text);
}

// A GTK window showing the text given as its argument in a large font.
const gtkApp = `
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="e2e text")
label = Gtk.Label()
label.set_markup('<span font="Sans 40">%s</span>' % sys.argv[1])
window.add(label)
window.set_default_size(900, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
`;

// The visible top-level window of the process, once there is one.
function windowOf(display, pid) {
  try {
    const out = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], {
      // A created display admits only holders of its cookie, which the
      // daemon keeps beside its socket.
      env: {
        PATH: process.env.PATH ?? "/usr/bin:/bin",
        DISPLAY: display,
        XAUTHORITY: join(dir, "vesk-run.auth", `${display.slice(1)}.xauthority`),
      },
      stdio: ["ignore", "pipe", "ignore"],
    });
    const ids = out.toString().split("\n").filter((line) => line.length > 0);
    return ids.length > 0 ? Number(ids[ids.length - 1]) : undefined;
  } catch {
    return undefined;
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

    const { display, display_id: id } = await call(client, "vesk_display_create", { preview: false });
    const { pid } = await call(client, "vesk_app_launch", {
      display_id: id,
      command: "/usr/bin/python3",
      args: ["-c", gtkApp, shown],
    });
    let window;
    await waitFor(() => (window = windowOf(display, pid)) !== undefined, "the application showed no window");

    // The window may be mapped before its first paint: capture and read
    // until the text is there.
    const shot = join(dir, "window.png");
    let read;
    await waitFor(async () => {
      const saved = await call(client, "vesk_capture_window", { display_id: id, window_id: window, save_to: shot });
      assert.deepEqual(Object.keys(saved), ["bytes", "saved_to"]);
      assert.equal(saved.saved_to, shot);
      assert.equal(saved.bytes, statSync(shot).size);
      read = await call(client, "vesk_ocr", { image_path: shot });
      return read.text.includes(shown);
    }, `OCR never read the window's text; last read: ${JSON.stringify(read)}`);
    console.log(`read: ${JSON.stringify(read)}`);
    assert.deepEqual(Object.keys(read), ["chars", "text"]);
    assert.equal(read.text, read.text.trim());
    assert.equal(read.chars, [...read.text].length);

    await assert.rejects(client.callTool({ name: "vesk_ocr", arguments: { image_path: join(dir, "none.png") } }), (e) => {
      assert.equal(e.code, -32603);
      assert.match(e.message, /invalid argument: image not found: .*none\.png/);
      return true;
    });

    const apps = await call(client, "vesk_list_apps", {});
    assert.equal(apps.count, apps.apps.length);
    const mine = apps.apps.find((app) => app.pid === pid);
    assert.ok(mine && mine.running === true, `the application is not listed: ${JSON.stringify(mine)}`);

    assert.deepEqual(await call(client, "vesk_display_destroy", { display_id: id }), { success: true });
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
  () => console.log("mcp OCR end-to-end: ok"),
  (error) => {
    console.error("mcp OCR end-to-end failed:", error);
    process.exit(1);
  },
);
