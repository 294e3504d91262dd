// The in-app browser window: a second web view with no bridge, driven by commands from the main page; what it
// loads goes through the core's mixed port.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, withClient } from "./harness.mjs";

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
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await sleep(100);
  }
}

test("browser window opens, runs scripts without the bridge and closes", { timeout: 90000 }, async () => {
  await withClient(async (driver) => {
    await driver.get("app://main/index.html");
    await until("the bridge", () => driver.executeScript("return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)"));
    // With no core there is no proxy of ours for the window: it is not opened.
    assert.deepEqual(await invoke(driver, "open_browser"), { ok: false, error: "Mihomo core is not running" });
    const started = await invoke(driver, "start_core");
    assert.equal(started.ok, true, JSON.stringify(started));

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

    // The open window goes to a new address and stays the one window; an address it must not load is refused.
    const again = await invoke(driver, "open_browser", { url: "about:blank#next" });
    assert.deepEqual(again, opened);
    await until("the new address", async () => (await invoke(driver, "browser_get_url")).value === "about:blank#next");
    const refused = await invoke(driver, "open_browser", { url: "file:///etc/passwd" });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /Invalid URL: /);
    assert.deepEqual(await invoke(driver, "browser_get_url"), { ok: true, value: "about:blank#next" });

    assert.deepEqual(await invoke(driver, "close_browser"), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, "get_browser_status"), { ok: true, value: "idle" });
    const gone = await invoke(driver, "browser_get_url");
    assert.equal(gone.ok, false);
    assert.match(gone.error, /No browser window is open/);
  });
});

// A loopback web server whose pages set a cookie when the request carries none; it records every request.
async function startPages() {
  const requests = [];
  const server = createServer((req, res) => {
    const path = req.url.startsWith("http://") ? new URL(req.url).pathname : req.url;
    requests.push({ path, cookie: req.headers.cookie ?? "" });
    const headers = { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" };
    if (!req.headers.cookie) headers["set-cookie"] = `visit=${requests.length}; Path=/`;
    res.writeHead(200, headers);
    res.end(`<!doctype html><title>Page ${path}</title><h1>${path}</h1>`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const stop = () => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return { base, requests, stop };
}

function proxied(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

test("browser pages go through the core's mixed port and lose their cookies to a clean-up", { timeout: 120000 }, async () => {
  const pages = await startPages();
  const home = makeHome();
  const proxyLog = join(home.path, "proxied.jsonl");
  try {
    await withClient(
      async (driver) => {
        await driver.get("app://main/index.html");
        await until("the bridge", () => driver.executeScript("return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)"));
        const started = await invoke(driver, "start_core");
        assert.equal(started.ok, true, JSON.stringify(started));
        await until("the core", async () => (await invoke(driver, "get_core_status")).value?.running === true, 20000);

        const first = `${pages.base}/first`;
        const second = `${pages.base}/second`;
        let lastUrl;
        const at = async (url) =>
          until(() => `the browser at ${url} (last seen: ${JSON.stringify(lastUrl)}, served: ${JSON.stringify(pages.requests)})`, async () => {
            lastUrl = await invoke(driver, "browser_get_url");
            return lastUrl.value === url;
          });
        const served = async (path, count) =>
          until(`${count} requests of ${path}`, () => pages.requests.filter((r) => r.path === path).length >= count);

        const opened = await invoke(driver, "open_browser", { url: first });
        assert.equal(opened.ok, true, JSON.stringify(opened));
        await at(first);
        await served("/first", 1);
        // The core relayed the page: the stand-in logs each request of its mixed port.
        await until("the core's log of the page", () =>
          proxied(proxyLog).some((r) => r.type === "HTTP" && r.method === "GET" && r.target === first && r.outcome === "relayed"),
        );

        assert.deepEqual(await invoke(driver, "browser_navigate", { url: second }), { ok: true, value: null });
        await at(second);
        await served("/second", 1);
        // Back and forward through the page's own history entries. (WebKit does not go back across the
        // document here: both documents came from scripted navigations without any user input.)
        await invoke(driver, "browser_execute_script", { script: "location.hash = 'one';" });
        await at(`${second}#one`);
        await invoke(driver, "browser_execute_script", { script: "location.hash = 'two';" });
        await at(`${second}#two`);
        // A step asked for before the entry has settled may do nothing, so it is asked for again; at either end
        // of the history a step is harmless.
        const step = async (cmd, url) =>
          until(`${cmd} to ${url}`, async () => {
            assert.deepEqual(await invoke(driver, cmd), { ok: true, value: null });
            const deadline = Date.now() + 1000;
            while (Date.now() < deadline) {
              if ((await invoke(driver, "browser_get_url")).value === url) return true;
              await sleep(100);
            }
            return false;
          });
        await step("browser_go_back", `${second}#one`);
        await step("browser_go_forward", `${second}#two`);
        assert.ok(proxied(proxyLog).some((r) => r.target === second), "the second page bypassed the core");

        // The cookie the first answer set comes back with a reload.
        const before = pages.requests.length;
        await invoke(driver, "browser_refresh");
        await until("the reload", () => pages.requests.length > before);
        assert.match(pages.requests.at(-1).cookie, /^visit=\d+$/);

        const cleared = await invoke(driver, "clear_browser_session", { dataTypes: ["cookies"] });
        assert.equal(cleared.ok, true, JSON.stringify(cleared));
        // (The order of the keys does not survive the trip through the driver.)
        assert.deepEqual(Object.keys(cleared.value).sort(), ["cleaned_types", "errors", "success", "timestamp"]);
        assert.equal(cleared.value.success, true);
        assert.deepEqual(cleared.value.cleaned_types, ["Cookies"]);
        assert.deepEqual(cleared.value.errors, []);
        assert.match(cleared.value.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
        // The page itself reads no cookie any more, and the reload sends none.
        // The emptied cookie expires with the current second (the cookie store counts whole seconds), so the
        // page is asked until it reads none.
        await until(`no cookie in the page (last seen: ${JSON.stringify(lastUrl)})`, async () => {
          await invoke(driver, "browser_execute_script", { script: "location.hash = 'cookies-' + encodeURIComponent(document.cookie);" });
          await sleep(200);
          lastUrl = await invoke(driver, "browser_get_url");
          return lastUrl.value === `${second}#cookies-`;
        });
        const after = pages.requests.length;
        await invoke(driver, "browser_refresh");
        await until("the reload after the clean-up", () => pages.requests.length > after);
        assert.deepEqual(pages.requests.at(-1), { path: "/second", cookie: "" });
        assert.equal((await invoke(driver, "get_browser_session")).value?.cleared, true);

        assert.deepEqual(await invoke(driver, "close_browser"), { ok: true, value: null });
      },
      { home, env: { STANDIN_CORE_PROXY_LOG: proxyLog } },
    );
  } finally {
    await pages.stop();
    home.remove();
  }
});
