// The signed-in dashboard in the real window: node list, delays, connect and disconnect through the stand-in core,
// the mode switch and the map, in a dark and a light theme.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { startPanel } from "./standins.mjs";

const WAIT_MS = 30000;
const PAGE = "app://main/index.html";

const NODES = [
  ["香港 01", 120],
  ["香港 02", 40],
  ["日本 东京 01", 80],
  ["日本 大阪 02", 260],
  ["美国 洛杉矶 01", 170],
  ["新加坡 01", 610],
];

function subscription() {
  const proxies = NODES.map(
    ([name], i) =>
      `  - {name: "${name}", type: ss, server: 127.0.0.1, port: ${8400 + i}, cipher: aes-128-gcm, password: pw}`,
  ).join("\n");
  const members = NODES.map(([name]) => `"${name}"`).join(", ");
  return `mixed-port: 7890\nexternal-controller: 127.0.0.1:9090\nproxies:\n${proxies}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [${members}]}\nrules:\n  - MATCH,Proxy\n`;
}

let panel;
before(async () => {
  panel = await startPanel();
  await panel.setState({ subscription: { status: 200, body: subscription() } });
});
after(async () => {
  await panel?.stop();
});

async function visible(driver, css, ms = WAIT_MS) {
  const element = await driver.wait(until.elementLocated(By.css(css)), ms);
  await driver.wait(until.elementIsVisible(element), ms);
  return element;
}

async function text(driver, css) {
  const element = await visible(driver, css);
  return (await driver.executeScript("return arguments[0].innerText", element)).trim();
}

async function click(driver, css) {
  const element = await visible(driver, css);
  await driver.wait(until.elementIsEnabled(element), WAIT_MS);
  await driver.executeScript("arguments[0].click()", element);
}

async function doubleClick(driver, css) {
  const element = await visible(driver, css);
  await driver.executeScript(
    "arguments[0].dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true}))",
    element,
  );
}

// Calls a back-end command through the page's own bridge.
async function command(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]}).then(done, () => done(null));`,
    cmd,
    args,
  );
}

async function state(driver) {
  return driver.executeScript("return document.querySelector('[data-testid=dashboard]')?.dataset.state");
}

async function waitState(driver, wanted) {
  await driver.wait(async () => (await state(driver)) === wanted, WAIT_MS, `the dashboard never became ${wanted}`);
}

// The file-backed system-proxy store: {"flags": [...], "proxy_server": ..., "proxy_bypass": ...}.
function readStore(file) {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return { flags: [] };
  }
}

const proxyOn = (store) => readStore(store).flags?.includes("PROXY_TYPE_PROXY") === true;

function coreRequests(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

async function signIn(driver) {
  const email = await visible(driver, "#login-email");
  await email.clear();
  await email.sendKeys("user@example.com");
  await click(driver, "[data-testid=login-view] button[type=submit]");
  const field = await visible(driver, "#login-password");
  await field.clear();
  await field.sendKeys("correct horse");
  await click(driver, "[data-testid=login-view] button[type=submit]");
}

test("the node list fills, a country double-click connects, disconnect clears the system proxy", { timeout: 300000 }, async () => {
  for (const [themeIndex, themeName] of [["6", "dark"], ["10", "light"]]) {
    const home = makeHome();
    const store = join(home.path, "proxy-store.txt");
    const requestLog = join(home.path, "core-requests.jsonl");
    const delays = join(home.path, "delays.json");
    writeFileSync(delays, JSON.stringify(Object.fromEntries(NODES)));
    try {
      await withClient(
        async (driver) => {
          await driver.get(PAGE);
          await visible(driver, "[data-testid=login-view]");
          await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", "en");`, themeIndex);
          await driver.navigate().refresh();
          await signIn(driver);

          // Countries with their best delays, from the stored subscription and the running core.
          await visible(driver, "[data-testid=country-row][data-code=HK]");
          assert.equal(await text(driver, "[data-testid=countries-caption]"), "Countries (4)");
          // The page starts the core once nodes exist; a delay test made before it listens finds nothing,
          // so the test button asks again once it runs.
          await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
          await click(driver, "[data-testid=test-delay]");
          await driver.wait(async () => /\d+ms/.test(await text(driver, "[data-testid=fastest-delay]")), WAIT_MS, "no delays");
          // The fastest row counts every proxy of the core, the built-in DIRECT (20 ms unscripted) included.
          assert.equal(await text(driver, "[data-testid=fastest-delay]"), "20ms");
          assert.match(await text(driver, "[data-testid=country-row][data-code=HK]"), /40ms/);
          assert.equal(await text(driver, "[data-testid=real-ip]"), "198.51.100.23");
          await driver.wait(
            async () => Number(await driver.executeScript("return document.querySelector('[data-testid=world-map-canvas]')?.dataset.countries")) === 177,
            WAIT_MS,
            "the map drew no countries",
          );
          await saveScreenshot(driver, `dashboard-disconnected-${themeName}.png`);

          // Connecting to Hong Kong picks its fastest node and points the system proxy at the core.
          await doubleClick(driver, "[data-testid=country-row][data-code=HK]");
          await driver.wait(async () => (await state(driver)) !== "disconnected", WAIT_MS);
          await saveScreenshot(driver, `dashboard-connecting-${themeName}.png`).catch(() => {});
          await waitState(driver, "connected");
          await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");
          assert.match(readStore(store).proxy_server, /^(http:\/\/)?127\.0\.0\.1:7890$/);
          const selected = coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path.startsWith("/proxies/"));
          assert.equal(selected.at(-1).body.name, "香港 02");
          await driver.wait(async () => (await text(driver, "[data-testid=proxy-ip]")) === "198.51.100.23", WAIT_MS);
          await driver.wait(async () => (await text(driver, "[data-testid=connection-clock]")) !== "00:00:00", WAIT_MS);
          await driver.wait(
            async () => (await driver.executeScript("return document.querySelector('[data-testid=world-map-canvas]')?.dataset.target")) === "HK",
            WAIT_MS,
            "the map did not mark the target",
          );
          await driver.sleep(1000); // the camera flight to the target
          await saveScreenshot(driver, `dashboard-connected-${themeName}.png`);

          // The routing mode reaches the core's controller.
          await click(driver, "[data-testid=tab-advanced]");
          await click(driver, "[data-testid=mode-global]");
          await driver.wait(
            () => coreRequests(requestLog).some((r) => r.method === "PATCH" && r.path === "/configs" && /global/i.test(JSON.stringify(r.body))),
            WAIT_MS,
            "no PATCH of the mode",
          );
          await click(driver, "[data-testid=tab-countries]");

          // Disconnecting clears the system proxy and leaves the core running.
          await click(driver, "[data-testid=disconnect-button]");
          await waitState(driver, "disconnected");
          await driver.wait(() => !proxyOn(store), WAIT_MS, "the system proxy was not cleared");
          assert.deepEqual(readStore(store).flags, ["PROXY_TYPE_DIRECT"]);
          assert.equal((await command(driver, "get_core_status")).running, true);
        },
        {
          home,
          env: {
            TESSAVORN_TEST_OSS_LINK: panel.link,
            TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
            TESSAVORN_PROXY_STORE: store,
            TESSAVORN_PROXY_DESKTOPS: "none",
            STANDIN_CORE_REQUEST_LOG: requestLog,
            STANDIN_CORE_DELAYS: delays,
            LANG: "en_US.UTF-8",
            LANGUAGE: "en",
          },
        },
      );
    } finally {
      home.remove();
    }
  }
});
