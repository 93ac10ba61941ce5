// What the end-to-end scripts share: their arguments, waiting, child
// processes, a private desktop Xvfb, the daemon and the MCP client talking
// to it, and the way a script reports its outcome.
import { spawn } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

// The script's arguments after the script itself; when one of the `count`
// expected is missing, prints the usage line and exits 2.
export function scriptArgs(usage, count = 1) {
  const args = process.argv.slice(2, 2 + count);
  if (args.length < count || args.some((arg) => !arg)) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  return args;
}

// The suite run's mark, when scripts/test set one: every process a script
// starts carries it, so that the run finds any that outlives the script.
export const runMark = process.env.VESK_TEST_RUN === undefined ? {} : { VESK_TEST_RUN: process.env.VESK_TEST_RUN };

// Only what the daemon and its clients need of the caller's environment,
// and the run's mark.
export function baseEnv(extra = {}) {
  return { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: process.env.HOME ?? "/root", ...runMark, ...extra };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` (which may return a promise) every `every` ms until it
// holds; fails with `what` once `ms` have passed.
export async function waitFor(condition, what, { ms = 10000, every = 10 } = {}) {
  for (let waited = 0; !(await condition()); waited += every) {
    assert.ok(waited < ms, what);
    await sleep(every);
  }
}

// A child process whose standard error is kept; `exited` resolves with its
// exit code and signal once it has been reaped.
export function child(command, args, env) {
  const proc = spawn(command, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return { proc, exited, stderr: () => stderr };
}

// An Xvfb on a display number that nothing uses, in the range of the test
// X servers.
export async function startDesktop() {
  for (let attempt = 0; attempt < 20; attempt++) {
    const n = 60000 + Math.floor(Math.random() * 5000);
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const xvfb = child("Xvfb", [`:${n}`, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"], baseEnv());
    await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`) || xvfb.proc.exitCode !== null, "Xvfb did not start");
    if (xvfb.proc.exitCode === null) return { ...xvfb, display: `:${n}` };
  }
  throw new Error("no free display number for the desktop Xvfb");
}

// `vesk-run serve` on `socket`, as a child of this script.
export function serve(binary, socket, env) {
  return child(binary, ["serve", "--socket", socket], env);
}

// Ends a script's run, whatever happened in it: closes the client when it
// is still open, stops the daemon with SIGTERM and waits for it, runs
// `cleanUp` (the script's own children), removes `dir`, and only then
// checks that the daemon ended by itself with status 0.
export async function finish({ client, daemon, dir, cleanUp = async () => {} }) {
  if (client) await client.close().catch(() => {});
  daemon.proc.kill("SIGTERM");
  const { code, signal } = await daemon.exited;
  await cleanUp();
  rmSync(dir, { recursive: true, force: true });
  assert.equal(signal, null, `daemon ended by ${signal}: ${daemon.stderr()}`);
  assert.equal(code, 0, `daemon exit status ${code}: ${daemon.stderr()}`);
}

// Stops the desktop Xvfb and waits for it; SIGTERM lets it remove its lock
// file and socket.
export async function stopDesktop(desktop) {
  desktop.proc.kill("SIGTERM");
  await desktop.exited;
}

// An MCP client connected through `vesk-run mcp` to the daemon on `socket`,
// once the daemon has created it.
export async function connect(binary, socket, env, name = "vesk-e2e") {
  await waitFor(() => existsSync(socket), "the daemon did not create its socket");
  const client = new Client({ name, version: "1.0.0" });
  try {
    await client.connect(new StdioClientTransport({ command: binary, args: ["mcp", "--socket", socket], env }));
  } catch (error) {
    await client.close().catch(() => {});
    throw error;
  }
  return client;
}

// The text of a successful tool call, parsed.
export async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, name);
  assert.equal(result.content.length, 1, name);
  assert.equal(result.content[0].type, "text", name);
  return JSON.parse(result.content[0].text);
}

// Runs the script's body: prints "<what> end-to-end: ok", or the failure and
// exits 1.
export function run(what, body) {
  body().then(
    () => console.log(`${what} end-to-end: ok`),
    (error) => {
      console.error(`${what} end-to-end failed:`, error);
      process.exit(1);
    },
  );
}
