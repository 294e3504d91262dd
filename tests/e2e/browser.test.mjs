// The in-app browser window: a second web view with no bridge, driven by commands from the main page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { withClient } from "./harness.mjs";

const INVOKE = `
  const [cmd, args, done] = arguments;
  window.webkit.messageHandlers.ipc.postMessage({cmd, args}).then(
    (value) => done({ok: true, value}), (e) => done({ok: false, error: String(e && e.message || e)}));`;

async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(INVOKE, cmd, args);
}

async function until(what, check, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

test("browser window opens, runs scripts without the bridge and closes", { timeout: 90000 }, async () => {
  await withClient(async (driver) => {
    await driver.get("app://main/index.html");
    await until("the bridge", () => driver.executeScript("return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)"));

    const opened = await invoke(driver, "open_browser");
    assert.equal(opened.ok, true, JSON.stringify(opened));
    assert.match(opened.value, /^isolated_browser_\d+$/);
    assert.deepEqual(await invoke(driver, "get_browser_status"), { ok: true, value: "open" });
    assert.deepEqual(await invoke(driver, "browser_get_url"), { ok: true, value: "about:blank" });

    // A page script in the browser window finds no message handler to reach the back end.
    const tried = await invoke(driver, "browser_execute_script", {
      script: "location.hash = 'ipc-' + String(!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc));",
    });
    assert.equal(tried.ok, true);
    const seen = await until("the script's mark", async () => {
      const url = (await invoke(driver, "browser_get_url")).value;
      return url.includes("#ipc-") ? url : null;
    });
    assert.equal(seen, "about:blank#ipc-false");
    await invoke(driver, "browser_navigate", { url: "about:blank#it's" });
    await until("the navigation", async () => (await invoke(driver, "browser_get_url")).value.startsWith("about:blank#it"));

    const cleared = await invoke(driver, "clear_browser_session", { dataTypes: ["cookies"] });
    assert.equal(cleared.ok, true);
    assert.equal(cleared.value.success, true);
    assert.deepEqual(cleared.value.cleaned_types, ["Cookies"]);

    const refused = await invoke(driver, "open_browser", { url: "file:///etc/passwd" });
    assert.equal(refused.ok, true, "the visible window is re-used first");

    assert.deepEqual(await invoke(driver, "close_browser"), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "get_browser_status"), { ok: true, value: "idle" });
    const gone = await invoke(driver, "browser_get_url");
    assert.equal(gone.ok, false);
    assert.match(gone.error, /No browser window is open/);
  });
});
