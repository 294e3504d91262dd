// A call from the page to the client and back, next to the bare WebKitGTK window's message round trip: both
// windows open at once, batches of calls alternated between them. Prints the mean time of one call per batch's
// min and median for each, and their ratios.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/bridge_round_trip.mjs [BUILD_DIR]
//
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

async function measure(bare, client) {
  for (const cmd of COMMANDS) {
    const message = { cmd, args: {} };
    const times = { bare: [], client: [] };
    for (let i = 0; i < ROUNDS; i++) {
      const order = i % 2 ? ["client", "bare"] : ["bare", "client"];
      for (const side of order) {
        const us = side === "bare"
          ? await bare.executeAsyncScript(BATCH, "echo", message, CALLS)
          : await client.executeAsyncScript(BATCH, "ipc", message, CALLS);
        if (us < 0) throw new Error(`${side}: ${cmd} failed`);
        times[side].push(us);
      }
    }
    const line = (side) => `min ${round(Math.min(...times[side]))} us  median ${round(median(times[side]))} us`;
    console.log(`${cmd}: bare ${line("bare")} | client ${line("client")} | ratio min ` +
      `${round(Math.min(...times.client) / Math.min(...times.bare))} median ` +
      `${round(median(times.client) / median(times.bare))}`);
  }
}

// The client's start reads the panel's address from the stand-in panel, never from a public one.
const panel = await startPanel();
try {
  await withClient(async (bare) => {
    await pageReady(bare, "h1");
    await withClient(async (client) => {
      await pageReady(client, "[data-testid=login-view]");
      await measure(bare, client);
    }, { env: { LANG: "en_US.UTF-8", TESSAVORN_TEST_OSS_LINK: panel.link } });
  }, { binary: buildProgram("bare-webview") });
} finally {
  await panel.stop();
}
