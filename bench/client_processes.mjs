// What the window benches share: running under a virtual display when there is none, signing in and connecting,
// and finding the client's own processes (the client and its web engine's, not the driver) by their private home.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

/** Without a display, runs this script again under `dbus-run-session -- xvfb-run -a` and exits with its status. */
export function rerunUnderDisplay() {
  if (process.env.DISPLAY) return;
  const run = spawnSync(
    "dbus-run-session",
    ["--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24", process.execPath, ...process.argv.slice(1)],
    { stdio: "inherit" },
  );
  process.exit(run.status ?? 1);
}

/** The client's processes started with `home`: [{pid, comm}]. */
export function clientProcesses(home) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (comm !== "Tessavorn" && !(comm.startsWith("WebKit") && comm !== "WebKitWebDriver")) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) out.push({ pid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** Signs in on the client's first page and connects, through the page helpers of tests/e2e (`signIn`, `click`). */
export async function signInAndConnect(driver, { signIn, click }, waitMs = 60000) {
  await driver.get("app://main/index.html");
  await signIn(driver);
  await click(driver, "[data-testid=connect-button]");
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('[data-testid=dashboard]')?.dataset.state")) === "connected",
    waitMs,
    "never connected",
  );
}
