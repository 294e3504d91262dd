#!/usr/bin/env node
// The real window under heavy connection churn for a chosen time: each process's memory slope, CPU and wake-ups,
// phase by phase (shown on the dashboard, shown with the connections panel open, hidden to the tray).
//
//     node bench/soak.mjs BUILD_DIR [--minutes M (60)] [--phases dashboard,connections,hidden] [--rate N (10)]
//                        [--hold S (7)] [--sample S (10)] [--warmup M (3)] [--window M (5)]
//
// Runs by hand, never in the test run; needs tests/e2e's node modules. Without a display it starts itself again
// under `dbus-run-session -- xvfb-run -a`. The client signs in to the stand-in panel and connects through the
// stand-in core; then `--rate` new connections a second go through the core's mixed port to a loopback sink and
// each lives `--hold` seconds (about rate x hold open), moving a little data. Every `--sample` seconds it reads
// each client process's private dirty memory (smaps_rollup: the heaps and the compiled code; clean file pages are
// left out, since they count as private or shared by whether another program maps the same files at that moment),
// CPU ticks and context switches.
// For each phase it prints, after its first `--warmup` minutes, the least-squares slope of each process's private
// memory in MiB an hour, its CPU in % of one core (over the phase, and the median of the sampling intervals) and
// its wake-ups a second. A web process's script heap swings by tens of MiB between collections, so beside the slope
// of all samples stands that of the least reading in each `--window` minutes (the floor): what the process keeps,
// not the garbage it has yet to collect, with the 95 % margin of that slope. All traffic stays on 127.0.0.1, and
// the bench ends by itself after the phases' time.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { clientProcesses, rerunUnderDisplay, signInAndConnect } from "./client_processes.mjs";
import { connect, createServer } from "node:net";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const buildDir = resolve(args.find((a, i) => !a.startsWith("--") && !args[i - 1]?.startsWith("--")) ?? "build");
const MINUTES = Number(option("--minutes", 60));
const PHASES = option("--phases", "dashboard,connections,hidden").split(",");
const RATE = Number(option("--rate", 10));
const HOLD_S = Number(option("--hold", 7));
const SAMPLE_S = Number(option("--sample", 10));
const WARMUP_MIN = Math.min(Number(option("--warmup", 3)), MINUTES / 2);
const WINDOW_MIN = Number(option("--window", 5));
const WAIT_MS = 60000;
for (const phase of PHASES) {
  if (!["dashboard", "connections", "hidden"].includes(phase)) throw new Error(`unknown phase ${phase}`);
}
if (PHASES.indexOf("hidden") >= 0 && PHASES.indexOf("hidden") !== PHASES.length - 1) {
  throw new Error("the hidden phase comes last: nothing here shows the window again");
}

rerunUnderDisplay();

process.env.TESSAVORN_CLIENT ??= join(buildDir, "bin", "Tessavorn");
process.env.TESSAVORN_BUILD ??= buildDir;
process.env.TESSAVORN_TEST_CORE_DIR ??= join(buildDir, "test-bin");
const e2e = join(import.meta.dirname, "..", "tests", "e2e");
const { buildProgram, freePort, makeHome, withClient } = await import(join(e2e, "harness.mjs"));
const { click, command, signIn, visible } = await import(join(e2e, "page.mjs"));
const { startPanel } = await import(join(e2e, "standins.mjs"));
const HZ = Number(execFileSync("getconf", ["CLK_TCK"]).toString());


// One reading of a process: private dirty KiB, CPU ticks, context switches of all its threads.
function reading(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  // Per thread, so that a thread that ends between two readings takes none of its switches with it.
  const switches = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
      let sum = 0;
      for (const key of ["voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"]) {
        sum += Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
      }
      switches.set(task, sum);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return { privateKib: kib("Private_Dirty"), ticks: Number(fields[11]) + Number(fields[12]), switches };
}

// Context switches between two readings of one process, over the threads seen in both and those born between.
function switchesBetween(before, after) {
  let sum = 0;
  for (const [task, count] of after.switches) sum += count - (before.switches.get(task) ?? 0);
  return sum;
}

// The least-squares slope of `ys` over `xs`.
function slope(xs, ys) {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den > 0 ? num / den : 0;
}

// Half the width of the 95 % interval of the least-squares slope of `ys` over `xs`: the readings swing by a MiB
// or two around their level, so an hour's slope alone cannot tell a growth of 1 MiB/h from none.
function slopeMargin(xs, ys) {
  const n = xs.length;
  if (n < 3) return NaN;
  const b = slope(xs, ys);
  const mx = xs.reduce((a, v) => a + v, 0) / n;
  const my = ys.reduce((a, v) => a + v, 0) / n;
  let residual = 0;
  let spread = 0;
  for (let i = 0; i < n; i++) {
    residual += (ys[i] - my - b * (xs[i] - mx)) ** 2;
    spread += (xs[i] - mx) ** 2;
  }
  // Student's t at 97.5 % for n - 2 degrees of freedom.
  const t = [12.71, 4.3, 3.18, 2.78, 2.57, 2.45, 2.36, 2.31, 2.26, 2.23, 2.2, 2.18, 2.16, 2.14, 2.13, 2.12, 2.11, 2.1,
    2.09, 2.09, 2.08, 2.07, 2.07, 2.06, 2.06, 2.06, 2.05, 2.05, 2.05, 2.04][n - 3] ?? 1.96;
  return t * Math.sqrt(residual / (n - 2) / spread);
}

// The slope of the least reading in each window of `WINDOW_MIN` minutes, each taken at its window's middle, and
// the margin of that slope: the windows' floors are near enough independent readings for it.
function floorSlope(xs, ys) {
  const windows = new Map();
  for (let i = 0; i < xs.length; i++) {
    const at = Math.floor((xs[i] - xs[0]) * 60 / WINDOW_MIN);
    windows.set(at, Math.min(windows.get(at) ?? Infinity, ys[i]));
  }
  if (windows.size < 3) return { value: NaN, margin: NaN };
  const at = [...windows.keys()].map((w) => xs[0] + ((w + 0.5) * WINDOW_MIN) / 60);
  return { value: slope(at, [...windows.values()]), margin: slopeMargin(at, [...windows.values()]) };
}

const signed = (v) => `${v >= 0 ? "+" : ""}${v.toFixed(2)}`;

// A loopback sink that answers each connection with a little data now and then, so the core counts bytes.
function startSink() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
    socket.on("data", () => socket.write(Buffer.alloc(512, 120)));
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({
    port: server.address().port,
    stop: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  })));
}

// Opens `RATE` tunnels a second through the mixed port to the sink, each closed after HOLD_S seconds.
function startChurn(mixedPort, sinkPort) {
  const open = new Set();
  let made = 0;
  const one = () => {
    const socket = connect(mixedPort, "127.0.0.1");
    open.add(socket);
    made += 1;
    socket.on("error", () => {});
    socket.on("close", () => open.delete(socket));
    socket.once("connect", () => socket.write(`CONNECT 127.0.0.1:${sinkPort} HTTP/1.1\r\nHost: churn-${made % 97}.test:${sinkPort}\r\n\r\n`));
    // After the tunnel's answer, a few bytes a second until it is closed.
    socket.once("data", () => {
      const talk = setInterval(() => socket.write("ping"), 1000);
      socket.once("close", () => clearInterval(talk));
    });
    setTimeout(() => socket.destroy(), HOLD_S * 1000);
  };
  const timer = setInterval(() => {
    for (let i = 0; i < RATE / 10; i++) one();
  }, 100);
  return {
    open: () => open.size,
    made: () => made,
    stop: () => {
      clearInterval(timer);
      for (const s of open) s.destroy();
    },
  };
}

function subscription(mixed, controller) {
  const names = ["香港 01", "香港 02", "日本 01", "新加坡 01", "美国 01"];
  const proxies = names.map((n, i) => `  - {name: "${n}", type: ss, server: 127.0.0.1, port: ${8401 + i}, cipher: aes-128-gcm, password: pw}`);
  return [
    `mixed-port: ${mixed}`,
    `external-controller: 127.0.0.1:${controller}`,
    "proxies:",
    ...proxies,
    "proxy-groups:",
    `  - {name: Proxy, type: select, proxies: [${names.map((n) => `"${n}"`).join(", ")}]}`,
    "rules:",
    "  - MATCH,Proxy",
    "",
  ].join("\n");
}

// The tray stand-in, so that closing the window hides it to the tray instead of quitting.
async function startTray() {
  const child = spawn(buildProgram("tray-host-standin"), [], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error("the tray stand-in did not start")), 10000);
    child.stdout.on("data", (chunk) => {
      if (String(chunk).includes("ready")) {
        clearTimeout(timer);
        done();
      }
    });
  });
  return { stop: () => child.kill() };
}

const tray = await startTray();
const sink = await startSink();
const panel = await startPanel();
const [mixed, controller] = [await freePort(), await freePort()];
await panel.setState({ subscription: { status: 200, body: subscription(mixed, controller) } });
const home = makeHome();
const results = [];
try {
  await withClient(
    async (driver) => {
      await signInAndConnect(driver, { signIn, click }, WAIT_MS);
      const churn = startChurn(mixed, sink.port);
      try {
        for (const phase of PHASES) {
          if (phase === "connections") await click(driver, "[data-testid=menu-killswitch]").then(() => visible(driver, "[data-testid=connections-panel]"));
          if (phase === "dashboard") await driver.executeScript("document.querySelector('[data-testid=connections-panel] [data-testid=panel-close]')?.click()");
          if (phase === "hidden") await command(driver, "plugin:window|close");
          const processes = clientProcesses(home.path);
          const samples = [];
          const phaseStart = Date.now();
          const end = phaseStart + MINUTES * 60000;
          while (Date.now() < end) {
            const at = (Date.now() - phaseStart) / 3600000;
            const one = { at, open: churn.open(), by: {} };
            for (const { pid, comm } of processes) {
              try {
                one.by[`${comm}:${pid}`] = reading(pid);
              } catch {
                // gone meanwhile
              }
            }
            samples.push(one);
            const line = Object.entries(one.by).map(([name, r]) => `${name.split(":")[0]} ${(r.privateKib / 1024).toFixed(1)}`).join(", ");
            console.log(`${phase} ${(at * 60).toFixed(1)} min: ${one.open} open, ${churn.made()} made; private dirty MiB: ${line}`);
            await sleep(Math.min(SAMPLE_S * 1000, Math.max(0, end - Date.now())));
          }
          results.push({ phase, samples });
        }
      } finally {
        churn.stop();
      }
    },
    { home, env: { ...panel.clientEnv(home), LANG: "en_US.UTF-8", LANGUAGE: "en" } },
  );
} finally {
  await panel.stop();
  sink.stop();
  tray.stop();
  home.remove();
}

console.log(`\nPer phase, after its first ${WARMUP_MIN} min (${RATE} new connections a second, each held ${HOLD_S} s):`);
for (const { phase, samples } of results) {
  const kept = samples.filter((s) => s.at * 60 >= WARMUP_MIN);
  if (kept.length < 3) {
    console.log(`  ${phase}: too short to measure`);
    continue;
  }
  const hours = kept.at(-1).at - kept[0].at;
  const open = kept.map((s) => s.open).sort((a, b) => a - b)[Math.floor(kept.length / 2)];
  const parts = [];
  let cpuAll = 0;
  let cpuMedianAll = 0;
  for (const name of Object.keys(kept[0].by)) {
    const series = kept.filter((s) => s.by[name]);
    if (series.length < 3) continue;
    const first = series[0].by[name];
    const last = series.at(-1).by[name];
    const span = (series.at(-1).at - series[0].at) * 3600;
    const hoursAt = series.map((s) => s.at);
    const mib = series.map((s) => s.by[name].privateKib / 1024);
    const mibPerHour = slope(hoursAt, mib);
    const floor = floorSlope(hoursAt, mib);
    const cpu = ((last.ticks - first.ticks) / HZ / span) * 100;
    // The median over the sampling intervals as well: a stall of the whole machine (reclaim, another program's
    // burst) charges seconds to every process at once and moves the mean alone.
    const steps = [];
    for (let i = 1; i < series.length; i++) {
      const seconds = (series[i].at - series[i - 1].at) * 3600;
      if (seconds > 0) steps.push(((series[i].by[name].ticks - series[i - 1].by[name].ticks) / HZ / seconds) * 100);
    }
    steps.sort((a, b) => a - b);
    const cpuMedian = steps.length ? steps[Math.floor(steps.length / 2)] : 0;
    cpuMedianAll += cpuMedian;
    cpuAll += cpu;
    let switched = 0;
    for (let i = 1; i < series.length; i++) switched += switchesBetween(series[i - 1].by[name], series[i].by[name]);
    const wakes = switched / span;
    const floorText = Number.isNaN(floor.value) ? "" : `, floor ${signed(floor.value)} ± ${floor.margin.toFixed(2)} MiB/h`;
    parts.push(`${name.split(":")[0]} ${signed(mibPerHour)} MiB/h${floorText} (${(last.privateKib / 1024).toFixed(1)} MiB), ${cpu.toFixed(2)} % (median ${cpuMedian.toFixed(2)} %), ${wakes.toFixed(1)} wake-ups/s`);
  }
  console.log(`  ${phase} (${(hours * 60).toFixed(1)} min, median ${open} open, CPU in all ${cpuAll.toFixed(2)} % of a core, sum of medians ${cpuMedianAll.toFixed(2)} %):`);
  for (const part of parts) console.log(`    ${part}`);
}
