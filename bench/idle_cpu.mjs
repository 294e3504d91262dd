#!/usr/bin/env node
// Idle CPU of the client: all its processes (the client and its web engine's processes), signed in, connected and
// left alone on the dashboard, against the same client left on the sign-in view, in the same run.
//
//     node bench/idle_cpu.mjs BUILD_DIR [--rounds N] [--seconds S]
//
// Runs by hand, never in the test run; needs tests/e2e's node modules (tests/e2e/run.sh installs them). Without a
// display it starts itself again under `dbus-run-session -- xvfb-run -a`. Two clients run side by side with their
// own homes against the stand-in panel and core; their samples alternate (dashboard, sign-in, dashboard, ...), so a
// change of the machine's load falls on both. Prints every sample, then the min and median of each in % of one core
// (the absolute figure) and the ratio of the dashboard's to the sign-in view's.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { clientProcesses, rerunUnderDisplay, signInAndConnect } from "./client_processes.mjs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const buildDir = resolve(args.find((a, i) => !a.startsWith("--") && !args[i - 1]?.startsWith("--")) ?? "build");
const ROUNDS = option("--rounds", 5);
const SECONDS = option("--seconds", 10);
// After connecting the map flies to the exit country and the connect panel changes face: left to settle first.
const SETTLE_MS = 5000;
const WAIT_MS = 60000;

rerunUnderDisplay();

process.env.TESSAVORN_CLIENT ??= join(buildDir, "bin", "Tessavorn");
process.env.TESSAVORN_BUILD ??= buildDir;
process.env.TESSAVORN_TEST_CORE_DIR ??= join(buildDir, "test-bin");
const e2e = join(import.meta.dirname, "..", "tests", "e2e");
const { makeHome, withClient } = await import(join(e2e, "harness.mjs"));
const { click, signIn, visible } = await import(join(e2e, "page.mjs"));
const { startPanel } = await import(join(e2e, "standins.mjs"));

const HZ = Number(execFileSync("getconf", ["CLK_TCK"]).toString());


// Used CPU ticks by process name.
function ticks(pids) {
  const byName = new Map();
  for (const pid of pids) {
    try {
      const [head, rest] = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ");
      const fields = rest.split(" ");
      const name = head.slice(head.indexOf("(") + 1);
      byName.set(name, (byName.get(name) ?? 0) + Number(fields[11]) + Number(fields[12]));  // utime, stime
    } catch {
      // gone meanwhile
    }
  }
  return byName;
}

// Percent of one core used by the processes over the sample: in all, and by process name.
async function sample(pids) {
  const before = ticks(pids);
  const start = process.hrtime.bigint();
  await sleep(SECONDS * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const parts = {};
  let total = 0;
  for (const [name, used] of ticks(pids)) {
    parts[name] = ((used - (before.get(name) ?? used)) / HZ / elapsed) * 100;
    total += parts[name];
  }
  return { total, parts };
}
const describe = ({ total, parts }) =>
  `${pct(total)} (${Object.entries(parts).map(([name, v]) => `${name} ${v.toFixed(1)}`).join(", ")})`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const pct = (v) => `${v.toFixed(2)} %`;

const panel = await startPanel();
const dashboardHome = makeHome();
const signInHome = makeHome();
const dashboard = [];
const signInView = [];
try {
  await withClient(
    async (driver) => {
      await signInAndConnect(driver, { signIn, click }, WAIT_MS);
      await withClient(
        async (other) => {
          await other.get("app://main/index.html");
          await visible(other, "[data-testid=login-view]");
          await sleep(SETTLE_MS);
          const dashboardPids = clientProcesses(dashboardHome.path).map((p) => p.pid);
          const signInPids = clientProcesses(signInHome.path).map((p) => p.pid);
          console.log(`processes: dashboard ${dashboardPids.length}, sign-in ${signInPids.length}; ${ROUNDS} rounds of ${SECONDS} s`);
          for (let round = 0; round < ROUNDS; round++) {
            const busy = await sample(dashboardPids);
            const calm = await sample(signInPids);
            dashboard.push(busy);
            signInView.push(calm);
            console.log(`round ${round + 1}: dashboard ${describe(busy)}; sign-in ${describe(calm)}`);
          }
        },
        { home: signInHome, env: panel.clientEnv(signInHome) },
      );
    },
    { home: dashboardHome, env: panel.clientEnv(dashboardHome) },
  );
} finally {
  await panel.stop();
  dashboardHome.remove();
  signInHome.remove();
}

const ratio = (a, b) => (b > 0 ? `${(a / b).toFixed(2)}x` : "n/a");
const byProcess = (samples) => {
  const names = [...new Set(samples.flatMap((one) => Object.keys(one.parts)))];
  return names.map((name) => `${name} ${median(samples.map((one) => one.parts[name] ?? 0)).toFixed(2)}`).join(", ");
};
const total = (samples) => samples.map((one) => one.total);
console.log(`\nCPU of all the client's processes, in % of one core, over ${ROUNDS} samples of ${SECONDS} s each:`);
console.log(`  idle dashboard (connected): min ${pct(Math.min(...total(dashboard)))}, median ${pct(median(total(dashboard)))}  (median by process: ${byProcess(dashboard)})`);
console.log(`  sign-in view (baseline):    min ${pct(Math.min(...total(signInView)))}, median ${pct(median(total(signInView)))}  (median by process: ${byProcess(signInView)})`);
console.log(`  ratio dashboard / sign-in:  min ${ratio(Math.min(...total(dashboard)), Math.min(...total(signInView)))}, median ${ratio(median(total(dashboard)), median(total(signInView)))}`);
