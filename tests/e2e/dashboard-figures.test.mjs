// Figures of the dashboard with a large subscription, measured in the real window: how soon 10,000 nodes are
// painted after their data arrives, the longest frames while the list scrolls (in the first delay test) and
// filters, and what the traffic graph's 1 Hz updates cost the web process. Written to
// artifacts/dashboard-figures.json; only a list that never fills fails the run (speed goals are reported, not
// asserted, on a shared machine).
// Runs when TESSAVORN_E2E_FIGURES=1; TESSAVORN_E2E_NODES (10000) and TESSAVORN_E2E_SHAPE (panel, or plain) choose
// the generated subscription, TESSAVORN_E2E_KEEP_HOME=1 keeps the client's folders for a look afterwards, and
// TESSAVORN_E2E_FIGURES_PART=list stops after the list's figures (bench/scroll_frames.sh repeats those).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, withClient } from "./harness.mjs";
import { click, command, signIn, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const WAIT_MS = 60000;
const NODE_COUNT = Number(process.env.TESSAVORN_E2E_NODES ?? 10000);
const SAMPLE_S = 8;
const SAMPLE_ROUNDS = 5;
// After connecting, the map flies to the exit country and the connect panel changes face: left to settle first.
const SETTLE_MS = 3000;
const artifactsDir = process.env.TESSAVORN_E2E_ARTIFACTS ?? join(import.meta.dirname, "artifacts");
const skip = process.env.TESSAVORN_E2E_FIGURES === "1" ? false : "set TESSAVORN_E2E_FIGURES=1 to measure";
const listOnly = process.env.TESSAVORN_E2E_FIGURES_PART === "list";

function largeSubscription(dir) {
  const script = join(import.meta.dirname, "..", "..", "bench", "gen_subscription.py");
  const out = join(dir, "large.yaml");
  execFileSync("python3", [script, String(NODE_COUNT), out, process.env.TESSAVORN_E2E_SHAPE ?? "panel"]);
  return readFileSync(out, "utf8");
}

let panel;
let subscriptionDir;
before(async () => {
  if (skip) return;
  // Made first: the panel closes a kept-alive connection left idle for as long as the generator runs.
  subscriptionDir = makeHome();
  const body = largeSubscription(subscriptionDir.path);
  panel = await startPanel();
  await panel.setState({ subscription: { status: 200, body } });
});
after(async () => {
  await panel?.stop();
  subscriptionDir?.remove();
});

// Notes in the page when the list first shows country rows after the grouped nodes arrived (the page marks
// "nodes-received"), one frame later: painted; and when the sign-in form was last sent (the press of its button).
const WATCH = `
  window.__figures = { dataAt: null, paintedAt: null, pressedAt: null, origin: performance.timeOrigin };
  document.addEventListener("submit", () => { window.__figures.pressedAt = performance.now(); }, true);
  const check = () => {
    const marks = performance.getEntriesByName("nodes-received");
    if (marks.length > 0 && document.querySelectorAll("[data-testid=country-row]").length > 0) {
      window.__figures.dataAt = marks[0].startTime;
      requestAnimationFrame(() => { window.__figures.paintedAt = performance.now(); });
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
  return true;`;

// Scrolls the node list (or types filters) on every frame for `ms` and returns the gaps between frames, and how
// many of them ended while a delay test ran (its button is disabled meanwhile).
const FRAMES = `
  const [kind, ms, done] = arguments;
  const gaps = [];
  const inTest = [];
  const ends = [];
  const testButton = document.querySelector('[data-testid=test-delay]');
  let duringTest = 0;
  let last = performance.now();
  const started = last;
  const scroller = document.querySelector('[data-testid=node-list]');
  const search = document.querySelector('[data-testid=node-search]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const terms = ['0', '00', '004', '0042', '00421', '0042', '004', '00', '0', '', '香', '香港', '香', ''];
  let step = 0;
  const frame = (now) => {
    gaps.push(now - last);
    ends.push(now - started);
    inTest.push(testButton?.disabled === true);
    if (testButton?.disabled) duringTest += 1;
    last = now;
    if (kind === 'scroll') {
      scroller.scrollTop = (scroller.scrollTop + 160) % Math.max(1, scroller.scrollHeight - scroller.clientHeight);
    } else if (kind === 'filter' && step % 6 === 0) {
      setValue.call(search, terms[(step / 6) % terms.length]);
      search.dispatchEvent(new Event('input', { bubbles: true }));
    }
    step += 1;
    if (now - started < ms) requestAnimationFrame(frame);
    else done({ gaps, ends, inTest, duringTest });
  };
  requestAnimationFrame(frame);`;

const tenths = (ms) => Math.round(ms * 10) / 10;

// The first and last frame end that saw the delay test running, or null when none did.
function testWindow(ends, inTest) {
  const first = inTest.indexOf(true);
  if (first < 0) return null;
  return [Math.round(ends[first]), Math.round(ends[inTest.lastIndexOf(true)])];
}

function summary({ gaps, ends, inTest, duringTest }) {
  const sorted = [...gaps].sort((a, b) => a - b);
  const pick = (q) => tenths(sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]);
  // The frames that ended while the delay test ran apart, so a long frame can be put down to the test or not.
  const testGaps = gaps.filter((_, i) => inTest[i]);
  return {
    frames: gaps.length,
    p50_ms: pick(0.5),
    p95_ms: pick(0.95),
    max_ms: pick(1),
    over_50ms: gaps.filter((g) => g > 50).length,
    during_delay_test: duringTest,
    over_50ms_in_delay_test: testGaps.filter((g) => g > 50).length,
    max_ms_in_delay_test: tenths(Math.max(0, ...testGaps)),
    // When the test ran (ms from the first frame) and when each long frame ended: a long frame at the test's end
    // is the report's own work in the page, one spread over the test is the machine's or the back end's.
    delay_test_window_ms: testWindow(ends, inTest),
    long_frames: gaps.flatMap((g, i) => (g > 50 ? [{ at_ms: Math.round(ends[i]), ms: tenths(g), in_test: inTest[i] }] : [])),
  };
}

// The client's web processes: those with this run's private HOME.
function webProcesses(home) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) out.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Used CPU ticks of each process still running.
function cpuTicks(pids) {
  const ticks = new Map();
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));  // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

const HZ = Number(execFileSync("getconf", ["CLK_TCK"]).toString());

// Seconds of CPU the processes of `before` have used since it was read.
function cpuSecondsSince(before) {
  let used = 0;
  for (const [pid, ticks] of cpuTicks([...before.keys()])) if (before.has(pid)) used += ticks - before.get(pid);
  return used / HZ;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Percent of one core used by the web processes over `seconds`; a process that ends meanwhile is left out.
async function cpuPercent(pids, seconds) {
  const before = cpuTicks(pids);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  return Math.round((cpuSecondsSince(before) / elapsed) * 1000) / 10;
}

test(`figures: ${NODE_COUNT} nodes in the list and the traffic graph's cost`, { skip, timeout: 600000 }, async () => {
  const figures = {};
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get("app://main/index.html");
        await visible(driver, "[data-testid=login-view]");
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "en");`);
        await driver.navigate().refresh();
        // The sign-in stays on this page, so the watch sees the nodes' arrival after it.
        await visible(driver, "[data-testid=login-view]");
        assert.equal(await driver.executeScript(WATCH), true);
        const signedInAt = Date.now();
        await signIn(driver);
        await driver.wait(
          async () => (await driver.executeScript("return window.__figures && window.__figures.paintedAt")) !== null,
          WAIT_MS,
          "the large list never painted",
        );
        figures.sign_in_to_painted_list_ms = Date.now() - signedInAt;
        const { dataAt, paintedAt, pressedAt, origin } = await driver.executeScript("return window.__figures");
        figures.list_painted_after_data_ms = Math.round(paintedAt - dataAt);
        // From the press of the sign-in button, without the typing before it; and the three moments on the wall
        // clock, to be read beside the client's log.
        figures.sign_in_pressed_to_painted_list_ms = Math.round(paintedAt - pressedAt);
        figures.sign_in_pressed_to_data_ms = Math.round(dataAt - pressedAt);
        figures.moments_utc = Object.fromEntries(
          Object.entries({ pressed: pressedAt, data: dataAt, painted: paintedAt }).map(([k, v]) => [k, new Date(origin + v).toISOString()]),
        );
        figures.countries_caption = await driver.executeScript("return document.querySelector('[data-testid=countries-caption]').innerText");
        await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");

        // Open the largest country and scroll through its nodes, then filter by typing. The first delay test waits
        // for the core and then runs: the scrolling falls in it, which its frame count shows.
        const counts = await driver.executeScript(
          "return [...document.querySelectorAll('[data-testid=country-row]')].map((r) => [r.dataset.code, Number(r.innerText.match(/(\\d+)\\s*$/)?.[1] ?? 0)])",
        );
        const [code, nodes] = counts.sort((a, b) => b[1] - a[1])[0];
        figures.expanded_country = { code, nodes };
        await click(driver, `[data-testid=country-row][data-code="${code}"]`);
        await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('[data-testid=node-row]').length")) > 0, WAIT_MS);
        figures.node_rows_in_dom = await driver.executeScript("return document.querySelectorAll('[data-testid=node-row]').length");
        // Beside the frames, the web process's own processor time a frame: what the page costs, which a busy machine
        // stretches into long frames.
        const measured = async (kind) => {
          const before = cpuTicks(webProcesses(home.path));
          const frames = summary(await driver.executeAsyncScript(FRAMES, kind, 5000));
          return { ...frames, web_cpu_ms_per_frame: tenths((cpuSecondsSince(before) * 1000) / Math.max(1, frames.frames)) };
        };
        figures.scroll = await measured("scroll");
        figures.filter = await measured("filter");
        if (listOnly) return;

        // Connected with the core's steady traffic: the web process with the graph's 1 Hz updates, and without.
        await driver.executeScript(
          "const s = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; const i = document.querySelector('[data-testid=node-search]'); s.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true }));",
        );
        await click(driver, "[data-testid=connect-button]");
        await driver.wait(
          async () => (await driver.executeScript("return document.querySelector('[data-testid=dashboard]')?.dataset.state")) === "connected",
          WAIT_MS,
          "never connected",
        );
        await driver.wait(async () => /[1-9]\d* KB\/s/.test(await driver.executeScript("return document.querySelector('[data-testid=traffic-download]').innerText")), WAIT_MS);
        await driver.wait(async () => (await driver.executeScript("return document.querySelector('[data-testid=proxy-ip]')?.innerText")) !== "...", WAIT_MS);
        await sleep(SETTLE_MS);
        const pids = webProcesses(home.path);
        figures.web_processes = pids.length;
        // Alternated, so that a slow drift of the page's own load falls on both sides: the median of each, which a
        // stray burst of work (a garbage collection, say) in one sample does not move.
        const on = [];
        const off = [];
        for (let round = 0; round < SAMPLE_ROUNDS; round++) {
          on.push(await cpuPercent(pids, SAMPLE_S));
          await command(driver, "stop_traffic_events");
          await sleep(1500);
          off.push(await cpuPercent(pids, SAMPLE_S));
          await command(driver, "start_traffic_events");
          await sleep(1500);
        }
        figures.cpu_connected_with_graph_percent = on;
        figures.cpu_connected_graph_stopped_percent = off;
        figures.graph_updates_cost_percent = Math.round((median(on) - median(off)) * 10) / 10;
      },
      {
        home,
        env: {
          TESSAVORN_TEST_OSS_LINK: panel.link,
          TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
          TESSAVORN_PROXY_STORE: join(home.path, "proxy-store.txt"),
          TESSAVORN_PROXY_DESKTOPS: "none",
          STANDIN_CORE_TRAFFIC: `${50 * 1024},${200 * 1024}`,
          LANG: "en_US.UTF-8",
          LANGUAGE: "en",
        },
      },
    );
  } finally {
    if (process.env.TESSAVORN_E2E_KEEP_HOME) console.log(`home kept: ${home.path}`);
    else home.remove();
  }
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, "dashboard-figures.json"), `${JSON.stringify(figures, null, 2)}\n`);
  console.log(JSON.stringify(figures, null, 2));
  assert.ok(figures.node_rows_in_dom > 0 && figures.node_rows_in_dom < 200, "the list renders only what is visible");
});
