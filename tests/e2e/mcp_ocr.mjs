// A real agent host, the MCP TypeScript SDK client, reading what an
// application shows: it creates a display through `vesk-run mcp`, launches a
// GTK window with a line of large text there, saves a capture of that
// window with `save_to` and reads the file back with vesk_ocr (the installed
// tesseract, default languages); a language list that names a path is
// refused. vesk_list_apps lists the application as running. The daemon's desktop is a private Xvfb.
//
//   node tests/e2e/mcp_ocr.mjs <path of vesk-run>
//
// Exits 0 when every check holds; prints the failed check and exits 1
// otherwise. The desktop Xvfb and the daemon are this script's children and
// are stopped and reaped before it exits.
import { execFileSync } from "node:child_process";
import { mkdtempSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import {
  baseEnv, call, connect, finish, run, scriptArgs, serve, startDesktop, stopDesktop, waitFor,
} from "./support.mjs";

const [binary] = scriptArgs("node mcp_ocr.mjs <vesk-run>");

const dir = mkdtempSync(join(tmpdir(), "vesk-e2e-"));
const socket = join(dir, "vesk-run.sock");
const shown = "Invoice 7342 approved";
// The application and its first paint take their time.
const slowly = { ms: 20000, every: 100 };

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
  } catch (error) {
    // A missing xdotool fails the test at once; a search that found
    // nothing yet exits 1.
    if (error.code === "ENOENT") throw error;
    return undefined;
  }
}

async function main() {
  const desktop = await startDesktop();
  const env = baseEnv({ DISPLAY: desktop.display });
  const daemon = serve(binary, socket, env);
  let client;
  try {
    client = await connect(binary, socket, env);

    const { display, display_id: id } = await call(client, "vesk_display_create", { preview: false });
    const { pid } = await call(client, "vesk_app_launch", {
      display_id: id,
      command: "/usr/bin/python3",
      args: ["-c", gtkApp, shown],
    });
    let window;
    await waitFor(() => (window = windowOf(display, pid)) !== undefined, "the application showed no window", slowly);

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
    }, `OCR never read the window's text; last read: ${JSON.stringify(read)}`, slowly);
    console.log(`read: ${JSON.stringify(read)}`);
    assert.deepEqual(Object.keys(read), ["chars", "text"]);
    assert.equal(read.text, read.text.trim());
    assert.equal(read.chars, [...read.text].length);

    await assert.rejects(client.callTool({ name: "vesk_ocr", arguments: { image_path: join(dir, "none.png") } }), (e) => {
      assert.equal(e.code, -32603);
      assert.match(e.message, /invalid argument: image not found: .*none\.png/);
      return true;
    });

    // A language list that names a path is refused before tesseract runs.
    await assert.rejects(client.callTool({ name: "vesk_ocr", arguments: { image_path: shot, lang: "../x" } }), (e) => {
      assert.equal(e.code, -32603);
      assert.match(e.message, /invalid argument: invalid lang "\.\.\/x": expected names of ASCII letters/);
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
    await finish({ client, daemon, dir, cleanUp: () => stopDesktop(desktop) });
  }
}

run("mcp OCR", main);
