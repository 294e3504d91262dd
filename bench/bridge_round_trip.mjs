// A call from the page to the client and back, next to the bare WebKitGTK window's message round trip (it
// takes the message as the text the client's bridge sends and answers with the client's own reply text, so
// both carry the same texts both ways): both
// windows open at once, batches of calls alternated between them. For each side it prints the min and median
// over the batches of the mean time of one call, then the ratios against the bare window: of the mins, of the
// medians, and the median of each batch's ratio to the bare batch run beside it (which load drifts move least).
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/bridge_round_trip.mjs [BUILD_DIR]
//
// BENCH_BASE_CLIENT=<another client binary> opens a third window with it, alternated with the other two, so
// two builds of the client compare in one run. BENCH_ROUNDS and BENCH_CALLS set the batches.
// Runs by hand, never in the test run; needs tests/e2e's packages (npm ci there) and WebKitWebDriver.
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const build = resolve(process.argv[2] ?? join(import.meta.dirname, "..", "build"));
process.env.TESSAVORN_CLIENT ??= join(build, "bin", "Tessavorn");
process.env.TESSAVORN_BUILD ??= build;
process.env.TESSAVORN_TEST_CORE_DIR ??= join(build, "test-bin");
const e2e = join(import.meta.dirname, "..", "tests", "e2e");
const { buildProgram, withClient } = await import(join(e2e, "harness.mjs"));
const { startPanel } = await import(join(e2e, "standins.mjs"));

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);
const CALLS = Number(process.env.BENCH_CALLS ?? 200);
const COMMANDS = ["get_version", "get_app_paths"];

// Runs `calls` calls one after the other and answers the mean time of one, in microseconds.
const BATCH = `
  const [handler, message, calls, done] = arguments;
  const post = window.webkit.messageHandlers[handler];
  (async () => {
    await post.postMessage(message);
    const started = performance.now();
    for (let i = 0; i < calls; i++) await post.postMessage(message);
    done((performance.now() - started) * 1000 / calls);
  })().catch((e) => done(-1));`;

// The JSON text of the answer to one message: the client's bridge reads its reply text back as a value, which
// is that text again once written out.
const REPLY = `
  const [handler, message, done] = arguments;
  window.webkit.messageHandlers[handler].postMessage(message).then((r) => done({ reply: JSON.stringify(r) }),
    (e) => done({ error: String(e) }));`;

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round = (v) => Math.round(v * 100) / 100;

async function pageReady(driver, css) {
  await driver.wait(async () => driver.executeScript(`return document.querySelector(arguments[0]) !== null`, css),
    30000, `${css} never showed`);
  await sleep(3000);  // past the start's own work
}

// Each round runs one batch per window, in an order that turns from round to round.
async function measure(windows) {
  const names = Object.keys(windows);
  const handler = (name) => (name === "bare" ? "echo" : "ipc");
  for (const cmd of COMMANDS) {
    const message = { cmd, args: {} };
    // The client's bridge sends its message as JSON text; the bare window gets the same text.
    const sent = (name) => (name === "bare" ? JSON.stringify(message) : message);
    // The bare window answers with the very text the client answers, so both carry the same reply back.
    const { reply, error } = await windows.client.executeAsyncScript(REPLY, "ipc", message);
    if (typeof reply !== "string") throw new Error(`client: ${cmd} answered no text: ${error ?? typeof reply}`);
    await windows.bare.executeAsyncScript(REPLY, "echo", { reply });
    const times = Object.fromEntries(names.map((name) => [name, []]));
    for (let i = 0; i < ROUNDS; i++) {
      const order = names.map((_, k) => names[(i + k) % names.length]);
      if (i % 2) order.reverse();
      for (const name of order) {
        const us = await windows[name].executeAsyncScript(BATCH, handler(name), sent(name), CALLS);
        if (us < 0) throw new Error(`${name}: ${cmd} failed`);
        times[name].push(us);
      }
    }
    console.log(`${cmd} (${ROUNDS} batches of ${CALLS} calls, mean us per call):`);
    for (const name of names) {
      const t = times[name];
      let line = `  ${name.padEnd(7)} min ${round(Math.min(...t)).toString().padStart(7)}  median ` +
        `${round(median(t)).toString().padStart(7)}`;
      if (name !== "bare") {
        const b = times.bare;
        line += `   ratio to bare: min ${round(Math.min(...t) / Math.min(...b))}  median ` +
          `${round(median(t) / median(b))}  paired median ${round(median(t.map((v, k) => v / b[k])))}`;
      }
      console.log(line);
    }
  }
}

// The client's start reads the panel's address from the stand-in panel, never from a public one.
const panel = await startPanel();
// Each client in its own home; an empty runtime folder puts the one-instance lock in that home too.
const clientEnv = { env: { LANG: "en_US.UTF-8", TESSAVORN_TEST_OSS_LINK: panel.link, XDG_RUNTIME_DIR: "" } };
const base = process.env.BENCH_BASE_CLIENT;
try {
  await withClient(async (bare) => {
    await pageReady(bare, "h1");
    await withClient(async (client) => {
      await pageReady(client, "[data-testid=login-view]");
      if (!base) return measure({ bare, client });
      await withClient(async (other) => {
        await pageReady(other, "[data-testid=login-view]");
        await measure({ bare, client, base: other });
      }, { ...clientEnv, binary: resolve(base) });
    }, clientEnv);
  }, { binary: buildProgram("bare-webview") });
} finally {
  await panel.stop();
}
