// Starts WebKitWebDriver on a free loopback port and opens a WebDriver session on the real client,
// with a private HOME and XDG folders and automation switched on for this run only.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

const DRIVER = process.env.TESSAVORN_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const READY_MS = Number(process.env.TESSAVORN_E2E_READY_MS ?? 15000);
const SESSION_MS = Number(process.env.TESSAVORN_E2E_SESSION_MS ?? 20000);
const PAINT_MS = Number(process.env.TESSAVORN_E2E_PAINT_MS ?? 10000);
const SCALE_MS = 30000;

const clientPath = process.env.TESSAVORN_CLIENT;
// The folder of the stand-in core (build/test-bin), handed to the client explicitly.
const testCoreDir = process.env.TESSAVORN_TEST_CORE_DIR;
const artifactsDir = process.env.TESSAVORN_E2E_ARTIFACTS ?? join(import.meta.dirname, "artifacts");

// A port the system has just handed out, for a stand-in or a subscription to listen on.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitReady(url, child) {
  const deadline = Date.now() + READY_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver not ready within ${READY_MS} ms`);
}

/** A test program of the build: build/test-bin first, then build/bin. */
export function buildProgram(name) {
  const build = process.env.TESSAVORN_BUILD ?? dirname(dirname(clientPath ?? "."));
  for (const folder of ["test-bin", "bin"]) {
    const path = join(build, folder, name);
    if (existsSync(path)) return path;
  }
  throw new Error(`${name} is not built in ${build}/test-bin or ${build}/bin`);
}

/** A private HOME with its XDG folders, kept across client starts until `remove` is called. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "tessavorn-e2e-"));
  return { path: home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

function privateEnv(home, extra = {}) {
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    TMPDIR: join(home, "tmp"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  // WebDriver screenshots never complete under WebKitGTK's non-DMABuf renderer, which the client picks
  // unless told otherwise.
  const core = testCoreDir ? { TESSAVORN_TEST_CORE_DIR: testCoreDir } : {};
  return { ...process.env, ...dirs, ...core, TESSAVORN_AUTOMATION: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "0", ...extra };
}

function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The web engine's processes in a process group, the driver `except` left out.
function webProcessesOf(pgid, except) {
  const members = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p) && Number(p) !== except)) {
    try {
      const [head, rest] = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ");
      const fields = rest.split(" ");
      if (Number(fields[2]) === pgid && fields[0] !== "Z" && head.includes("(WebKit")) members.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  // The web engine's processes first end on their own once the client has gone: killed at once, they lose the
  // page's last writes to its storage, which a restart in the same test then misses.
  const settled = Date.now() + 5000;
  while (webProcessesOf(child.pid, child.pid).length > 0 && Date.now() < settled) await sleep(50);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    return;  // already gone
  }
  await within(2000, "stopping WebKitWebDriver", exited).catch(() => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // gone meanwhile
    }
  });
}

/**
 * Runs `body(driver)` against a freshly started client; cleans up whatever happens.
 * Options: `env` (extra environment of the client), `home` (a HOME from makeHome(), kept afterwards),
 * `binary` (another program than the client).
 */
export async function withClient(body, options = {}) {
  if (!clientPath) throw new Error("TESSAVORN_CLIENT is not set");
  const ownHome = options.home === undefined;
  const home = ownHome ? mkdtempSync(join(tmpdir(), "tessavorn-e2e-")) : options.home.path;
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const log = [];
  // Its own process group, so the client it launches ends with it.
  const child = spawn(DRIVER, [`--port=${port}`, "--host=local"], {
    env: privateEnv(home, options.env),
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  child.stdout.on("data", (d) => log.push(d));
  child.stderr.on("data", (d) => log.push(d));
  let driver = null;
  try {
    await waitReady(url, child);
    const capabilities = { "webkitgtk:browserOptions": { binary: options.binary ?? clientPath, args: [] } };
    const executor = new http.Executor(new http.HttpClient(url));
    const startedAt = Date.now();
    const pending = WebDriver.createSession(executor, capabilities);
    await within(SESSION_MS, "starting the client", pending.getSession());
    driver = pending;
    return await body(driver, { startedAt });
  } catch (error) {
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, "webdriver.log"), Buffer.concat(log));
    throw error;
  } finally {
    if (driver) await within(5000, "ending the session", driver.quit()).catch(() => {});
    await stop(child);
    if (ownHome) rmSync(home, { recursive: true, force: true });
  }
}

function colourCount(file) {
  return Number(execFileSync("/usr/bin/identify", ["-format", "%k", file]).toString());
}

// Repaints a corner pixel of the page on every frame for a while, at a strength no eye sees, and answers after
// two frames. The driver's screenshot waits for the view's next painted frame, which a still page painted
// without compositing never brings by itself.
const REPAINT = `const done = arguments[arguments.length - 1];
  let dot = document.getElementById("e2e-repaint");
  if (!dot) {
    dot = document.createElement("div");
    dot.id = "e2e-repaint";
    dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
    document.documentElement.append(dot);
  }
  const until = performance.now() + 3000;
  let frames = 0;
  const tick = (now) => {
    dot.style.background = frames % 2 ? "rgba(0, 0, 0, 0)" : "rgba(0, 0, 0, 0.004)";
    if (++frames === 2) done();
    if (now < until) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

/**
 * Saves a screenshot of the window once it shows more than its background: the view's snapshot can lag
 * behind the page until the page paints again, so each retry asks for a fresh frame.
 */
export async function saveScreenshot(driver, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, name);
  const deadline = Date.now() + PAINT_MS;
  for (;;) {
    await driver.executeAsyncScript(REPAINT);
    writeFileSync(file, await driver.takeScreenshot(), "base64");
    if (colourCount(file) > 1) return file;
    if (Date.now() > deadline) throw new Error(`the window still showed a blank background after ${PAINT_MS} ms`);
    await sleep(100);
  }
}

/**
 * Sets the page's scale to `scale` as the settings panel does (the zoom and the window's size) and reloads, once
 * the window shows the page at that scale: at 0.5 the page at its smallest automatic scale, whatever this
 * display's own automatic scale.
 */
export async function atScale(driver, scale) {
  await driver.executeScript(`localStorage.setItem("ui-scale-preference", JSON.stringify({ scale: arguments[0], isAuto: false }))`, scale);
  await driver.navigate().refresh();
  await driver.wait(
    async () => Math.abs((await driver.executeScript("return window.outerWidth / window.innerWidth")) - scale) < 0.02,
    SCALE_MS,
    `the page was not shown at the scale ${scale}`,
  );
}

/** The page in the theme of `themeIndex` and the page language `language`, stored as the page stores them, at `scale`. */
export async function inLook(driver, themeIndex, language, scale) {
  await driver.executeScript(
    `localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", arguments[1]);`,
    themeIndex,
    language,
  );
  await atScale(driver, scale);
}

/** The file-backed system-proxy store: {"flags": [...], "proxy_server": ..., "proxy_bypass": ...}. */
export function readStore(file) {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return { flags: [] };
  }
}

/** Whether the store points the system at a proxy. */
export const proxyOn = (store) => readStore(store).flags?.includes("PROXY_TYPE_PROXY") === true;
