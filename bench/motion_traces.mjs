// Frame-by-frame traces of the page's animated transitions in the real window, and their screens at rest, to
// compare two builds of the client.
//
//     node bench/motion_traces.mjs record BUILD_DIR OUT_DIR [--client PROGRAM] [--only first-screen,dashboard,narrow]
//     node bench/motion_traces.mjs compare BEFORE_DIR AFTER_DIR
//
// Runs by hand, never in the test run. `record` starts the client (BUILD_DIR/bin/Tessavorn, or PROGRAM) against
// the stand-in panel and core of BUILD_DIR/test-bin under its own display (as tests/e2e/run.sh does), plays each
// transition below from a frame of its own and records, on every frame until the page is still, each watched
// element's box and opacity (its own times those of its parents), then saves the window at rest. `compare` lines
// the two recordings up by the time since each transition was started and prints, per transition and element, the
// largest difference in pixels and in opacity once either side may be a frame early or late, and how many pixels
// of each pair of screens differ (ImageMagick, 6 % fuzz).
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const FRAME_MS = 1000 / 60;

// Plays `action` between two frames and records the watched elements on that frame and every one after it,
// until they have been still for 20 frames (after at least 300 ms; with `awaited`, after all of them have shown) or
// `limit` ms have passed.
const SAMPLE = `const [watch, action, limit, awaited] = arguments;
  const done = arguments[arguments.length - 1];
  const frames = [];
  let t0 = null;
  let still = 0;
  let last = null;
  let shown = !awaited;
  const look = (el) => {
    const r = el.getBoundingClientRect();
    let opacity = 1;
    for (let n = el; n instanceof Element; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
    return [r.left, r.top, r.width, r.height, opacity].map((v) => Math.round(v * 1000) / 1000);
  };
  const frame = (now) => {
    if (t0 === null) {
      // Between two frames, as a user's click comes.
      t0 = Infinity;
      setTimeout(() => {
        t0 = performance.now();
        frames.push({ t: 0, els: watch.map((css) => { const el = document.querySelector(css); return el ? look(el) : null; }) });
        try { (0, eval)(action); } catch (e) { done({ error: String(e) }); t0 = -1; }
      });
    }
    if (t0 === -1) return;
    if (t0 === Infinity) return requestAnimationFrame(frame);
    const row = { t: now - t0, els: watch.map((css) => { const el = document.querySelector(css); return el ? look(el) : null; }) };
    frames.push(row);
    const key = JSON.stringify(row.els);
    if (!shown && row.els.every((el) => el)) { shown = true; still = 0; }
    still = key === last ? still + 1 : 0;
    last = key;
    if ((shown && still >= 20 && now - t0 > 300) || now - t0 > limit) return done(frames);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function record(build, out, client, only) {
  process.env.TESSAVORN_CLIENT = client ?? join(build, "bin", "Tessavorn");
  process.env.TESSAVORN_BUILD = build;
  process.env.TESSAVORN_TEST_CORE_DIR = join(build, "test-bin");
  process.env.TESSAVORN_E2E_ARTIFACTS = out;
  mkdirSync(out, { recursive: true });
  const { makeHome, saveScreenshot, withClient } = await import("../tests/e2e/harness.mjs");
  const { settled } = await import("../tests/e2e/page.mjs");
  const { startPanel } = await import("../tests/e2e/standins.mjs");
  const { NARROW, WIDE, scenarios } = await import("./motion_scenarios.mjs");
  const file = join(out, "traces.json");
  const traces = only && existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  const panel = await startPanel();
  try {
    for (const scenario of scenarios.filter((s) => !only || only.includes(s.name))) {
      await scenario.panel?.(panel);
      const home = makeHome();
      try {
        await withClient(
          async (driver) => {
            await driver.manage().window().setRect(scenario.narrow ? NARROW : WIDE);
            await scenario.open(driver, panel);
            for (const step of scenario.steps) {
              await step.before?.(driver);
              await settled(driver, "body");
              const frames = await driver.executeAsyncScript(SAMPLE, step.watch, step.action, step.limit ?? 3000, !!step.awaited);
              if (frames.error) throw new Error(`${step.name}: ${frames.error}`);
              traces[step.name] = { watch: step.watch, frames };
              await step.after?.(driver);
              await settled(driver, "body");
              await saveScreenshot(driver, `${step.name}.png`);
              console.log(`${step.name}: ${frames.length} frames`);
            }
          },
          { home, env: panel.clientEnv(home, scenario.env ?? {}) },
        );
      } finally {
        home.remove();
      }
    }
  } finally {
    await panel.stop();
  }
  writeFileSync(file, JSON.stringify(traces));
}

// The element's look at `t`, straight between the frames around it (null where it is not in the page then).
function lookAt(frames, index, t) {
  if (t < frames[0].t || t > frames.at(-1).t) return undefined;
  let i = frames.findIndex((f) => f.t >= t);
  const b = frames[i];
  const a = frames[Math.max(0, i - 1)];
  const va = a.els[index];
  const vb = b.els[index];
  if (!va || !vb) return (t - a.t < b.t - t ? va : vb) ?? null;
  const p = b.t === a.t ? 0 : (t - a.t) / (b.t - a.t);
  return va.map((v, k) => v + (vb[k] - v) * p);
}

function difference(x, y) {
  if (x === undefined || y === undefined) return null;
  if (!x || !y) return x === y ? { px: 0, opacity: 0 } : { px: Infinity, opacity: Infinity };
  return { px: Math.max(...x.slice(0, 4).map((v, k) => Math.abs(v - y[k]))), opacity: Math.abs(x[4] - y[4]) };
}

function compareTraces(before, after) {
  const rows = [];
  for (const [name, trace] of Object.entries(after)) {
    const old = before[name];
    if (!old) {
      rows.push([name, "(not in the first recording)"]);
      continue;
    }
    trace.watch.forEach((css, index) => {
      let px = 0;
      let opacity = 0;
      let worstAt = 0;
      for (const frame of trace.frames) {
        // The nearest the other side comes within a frame either way.
        let best = { px: Infinity, opacity: Infinity };
        for (let shift = -FRAME_MS; shift <= FRAME_MS; shift += FRAME_MS / 16) {
          const d = difference(frame.els[index], lookAt(old.frames, index, frame.t + shift));
          if (d && d.px + d.opacity * 100 < best.px + best.opacity * 100) best = d;
        }
        if (best.px === Infinity && lookAt(old.frames, index, frame.t) === undefined) continue;
        if (best.px > px || best.opacity > opacity) worstAt = Math.round(frame.t);
        px = Math.max(px, best.px);
        opacity = Math.max(opacity, best.opacity);
      }
      rows.push([name, css, px === Infinity ? "shown on one side only" : px.toFixed(2), opacity === Infinity ? "-" : opacity.toFixed(3), worstAt]);
    });
  }
  return rows;
}

function compareScreens(before, after) {
  const rows = [];
  for (const file of readdirSync(after).filter((f) => f.endsWith(".png"))) {
    if (!existsSync(join(before, file))) continue;
    const run = spawnSync("/usr/bin/compare", ["-metric", "AE", "-fuzz", "6%", join(before, file), join(after, file), "null:"], { encoding: "utf8" });
    rows.push([file, run.stderr.trim()]);
  }
  return rows;
}

const [mode, a, b, ...rest] = process.argv.slice(2);
if (mode === "record" && a && b) {
  if (!process.env.DISPLAY) {
    const argv = ["--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", process.execPath, ...process.argv.slice(1)];
    process.exit(spawnSync("dbus-run-session", argv, { stdio: "inherit" }).status ?? 1);
  }
  const option = (name) => (rest.includes(name) ? rest[rest.indexOf(name) + 1] : undefined);
  const client = option("--client");
  await record(resolve(a), resolve(b), client && resolve(client), option("--only")?.split(","));
} else if (mode === "compare" && a && b) {
  const before = JSON.parse(readFileSync(join(a, "traces.json"), "utf8"));
  const after = JSON.parse(readFileSync(join(b, "traces.json"), "utf8"));
  console.log("transition / element: largest difference in px, in opacity, at ms");
  for (const row of compareTraces(before, after)) console.log(row.join("  "));
  console.log("\nscreens at rest: pixels that differ at 6 % fuzz");
  for (const row of compareScreens(a, b)) console.log(row.join("  "));
} else {
  console.error("usage: motion_traces.mjs record BUILD_DIR OUT_DIR [--client PROGRAM] [--only NAMES] | compare BEFORE_DIR AFTER_DIR");
  process.exit(2);
}
