// The tabbed home of a narrow window in the real client: tabs, the server list with delays, pull to refresh,
// connect and disconnect through the stand-in core, connection details with live traffic, the diagnostics
// export revealing its archive, and the switch back to the wide layout, in a dark and a light theme.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, makeHome, proxyOn, readStore, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, click, command, count, settled, signIn, signInViewIn, sizeWindowUntil, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";
const NARROW = { width: 400, height: 800 };

const NODES = [
  ["香港 01", 120],
  ["香港 02", 40],
  ["日本 东京 01", 80],
  ["美国 洛杉矶 01", 170],
];

// Ports picked free at run time, so parallel runs of the suite do not meet on one core port.

function subscription(mixedPort, controllerPort) {
  const proxies = NODES.map(
    ([name], i) =>
      `  - {name: "${name}", type: ss, server: 127.0.0.1, port: ${8400 + i}, cipher: aes-128-gcm, password: pw}`,
  ).join("\n");
  const members = NODES.map(([name]) => `"${name}"`).join(", ");
  return `mixed-port: ${mixedPort}\nexternal-controller: 127.0.0.1:${controllerPort}\nproxies:\n${proxies}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [${members}]}\nrules:\n  - MATCH,Proxy\n`;
}

let panel;
before(async () => {
  panel = await startPanel();
  await panel.setState({ subscription: { status: 200, body: subscription(await freePort(), await freePort()) } });
  // A large body to pull through the core's proxy port, so the traffic feed has something to show.
  await panel.script({ path: "/big", body: "x".repeat(4 * 1024 * 1024), content_type: "text/plain" });
});
after(async () => {
  await panel?.stop();
});

async function clickText(driver, label) {
  const found = await driver.wait(
    async () =>
      driver.executeScript(
        `return [...document.querySelectorAll("button")].find((b) => b.innerText.trim() === arguments[0] && b.offsetParent !== null) ?? null`,
        label,
      ),
    WAIT_MS,
    `no visible button "${label}"`,
  );
  await driver.executeScript("arguments[0].click()", found);
}

const attr = (driver, css, name) =>
  driver.executeScript(`return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null`, css, name);

async function waitState(driver, wanted) {
  await driver.wait(async () => (await attr(driver, "[data-testid=dashboard]", "data-state")) === wanted, WAIT_MS, `never ${wanted}`);
}

// The page may be zoomed, so only which side of 768 CSS pixels the page lands on is checked.
// The size is asked again until it holds: the page's own scaling after its start sets the window's size once more.
async function resize(driver, { width, height }) {
  const narrow = width < 768;
  await sizeWindowUntil(driver, { width, height }, `(window.innerWidth < 768) === ${narrow}`, `the page never became ${narrow ? "narrow" : "wide"}`);
}

// A drag on the pull-to-refresh box, as touch events carrying one finger's position.
const PULL = `const [box, distance] = arguments;
  const fire = (type, y) => {
    const e = new Event(type, { bubbles: true, cancelable: true });
    const touches = y === null ? [] : [{ clientX: 100, clientY: y, identifier: 1, target: box }];
    Object.defineProperty(e, "touches", { value: touches });
    Object.defineProperty(e, "changedTouches", { value: touches });
    box.dispatchEvent(e);
  };
  fire("touchstart", 100);
  fire("touchmove", 100 + distance / 2);
  fire("touchmove", 100 + distance);
  fire("touchend", null);`;

// One plain HTTP request through the core's proxy port to the stand-in panel.
function pullThroughProxy(proxy, url) {
  const [host, port] = proxy.replace(/^http:\/\//, "").split(":");
  return new Promise((resolve) => {
    const req = http.request({ host, port: Number(port), method: "GET", path: url, headers: { host: new URL(url).host } }, (res) => {
      res.on("data", () => {});
      res.on("end", resolve);
      res.on("error", resolve);
    });
    req.on("error", resolve);
    req.end();
  });
}

// Stands in for the desktop's opener: records what it was asked to open.
function openerStandIn(home) {
  const bin = join(home, "bin");
  mkdirSync(bin, { recursive: true });
  const log = join(home, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, log };
}

test("a narrow window shows the tabbed home: servers, refresh, connect, details, export", { timeout: 400000 }, async () => {
  for (const [themeIndex, themeName] of [["6", "dark"], ["10", "light"]]) {
    const home = makeHome();
    const store = join(home.path, "proxy-store.txt");
    const delays = join(home.path, "delays.json");
    writeFileSync(delays, JSON.stringify(Object.fromEntries(NODES)));
    const opener = openerStandIn(home.path);
    try {
      await withClient(
        async (driver) => {
          try {
            await flow(driver, themeIndex, themeName, store, opener);
          } catch (error) {
            await saveScreenshot(driver, `mobile-failure-${themeName}.png`).catch(() => {});
            const page = await driver.executeScript("return document.body.outerHTML").catch(() => "");
            writeFileSync(join(process.env.TESSAVORN_E2E_ARTIFACTS ?? "artifacts", `mobile-failure-${themeName}.html`), String(page));
            throw error;
          }
        },
        {
          home,
          env: {
            TESSAVORN_TEST_OSS_LINK: panel.link,
            TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
            TESSAVORN_PROXY_STORE: store,
            TESSAVORN_PROXY_DESKTOPS: "none",
            STANDIN_CORE_DELAYS: delays,
            PATH: `${opener.bin}:${process.env.PATH}`,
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

async function flow(driver, themeIndex, themeName, store, opener) {
  await driver.get(PAGE);
  await visible(driver, "[data-testid=login-view]");
  await driver.executeScript(
    `localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", "en");`,
    themeIndex,
  );
  await driver.navigate().refresh();
  await visible(driver, "[data-testid=login-view]");
  await resize(driver, NARROW);
  await signIn(driver);

  // Home tab with the map, the status header and the connect card.
  await visible(driver, "[data-testid=mobile-home][data-tab=home]");
  assert.equal(await attr(driver, "[data-testid=dashboard]", "data-layout"), "narrow");
  await visible(driver, "[data-testid=usage-card]");
  await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
  await driver.wait(
    async () => Number(await attr(driver, "[data-testid=world-map-canvas]", "data-countries")) > 0,
    WAIT_MS,
    "the map drew no countries",
  );
  await saveScreenshot(driver, `mobile-home-${themeName}.png`);

  // The server list fills and shows the delays of the running core.
  await click(driver, "[data-testid=tab-countries]");
  await visible(driver, "[data-testid=country-card][data-code=HK]");
  assert.match(await text(driver, "[data-testid=fastest-card]"), /4 nodes/);

  // Pulling the list down downloads the subscription again and tests the delays afresh.
  const before = (await panel.requests("/client/subscribe")).length;
  const box = await visible(driver, "[data-testid=mobile-node-list] [data-testid=pull-to-refresh] > div");
  await driver.executeScript(PULL, box, 240);
  await driver.wait(async () => (await panel.requests("/client/subscribe")).length > before, WAIT_MS, "no refresh after the pull");
  await driver.wait(
    async () => (await attr(driver, "[data-testid=mobile-node-list] [data-testid=pull-to-refresh]", "data-status")) === "idle",
    WAIT_MS,
  );
  await driver.wait(
    async () => (await text(driver, "[data-testid=country-card][data-code=HK] [data-testid=country-delay]").catch(() => "")) === "40ms",
    WAIT_MS,
    "no delay on the Hong Kong card",
  );
  await click(driver, "[data-testid=country-card][data-code=HK] [data-testid=country-head]");
  await driver.wait(async () => (await count(driver, "[data-testid=node-delay]")) === 2, WAIT_MS);
  await settled(driver, "[data-testid=country-card][data-code=HK] [data-testid=mobile-node-row]");
  await saveScreenshot(driver, `mobile-nodes-${themeName}.png`);

  // Connecting a country goes home and points the system proxy at the core.
  await click(driver, "[data-testid=country-card][data-code=HK] [data-testid=country-connect]");
  await visible(driver, "[data-testid=mobile-home][data-tab=home]");
  await waitState(driver, "connected");
  await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");

  // The details sheet follows the live traffic through the core.
  await click(driver, "[data-testid=usage-card]");
  await visible(driver, "[data-testid=connection-details]");
  await driver.wait(async () => (await text(driver, "[data-testid=details-vpn-ip]")) !== "Fetching...", WAIT_MS);
  const proxy = readStore(store).proxy_server;
  await driver.wait(
    async () => {
      await pullThroughProxy(proxy, `${panel.base}/big`);
      return (await text(driver, "[data-testid=details-download]")) !== "0 B/s";
    },
    WAIT_MS,
    "no traffic reached the details sheet",
  );
  assert.match(await text(driver, "[data-testid=details-status]"), /Connected/);
  await settled(driver, "[data-testid=connection-details]");
  await saveScreenshot(driver, `mobile-details-${themeName}.png`);
  await click(driver, "[data-testid=details-back]");
  await driver.wait(async () => (await count(driver, "[data-testid=connection-details]")) === 0, WAIT_MS);

  // Disconnecting clears the system proxy.
  await clickText(driver, "Disconnect");
  await waitState(driver, "disconnected");
  await driver.wait(() => !proxyOn(store), WAIT_MS, "the system proxy was not cleared");

  // Advanced settings: the diagnostics archive is written and shown in the file manager.
  await click(driver, "[data-testid=tab-settings]");
  await clickText(driver, "Advanced settings");
  await visible(driver, "[data-testid=advanced-settings]");
  await settled(driver, "[data-testid=advanced-settings]");
  await saveScreenshot(driver, `mobile-settings-${themeName}.png`);
  await click(driver, "[data-testid=export-logs]");
  await driver.wait(async () => (await text(driver, "[data-testid=export-title]")) === "Export successful", WAIT_MS, "no export");
  await driver.wait(() => existsSync(opener.log), WAIT_MS, "the archive was not revealed");
  const folder = readFileSync(opener.log, "utf8").trim().split("\n").at(-1);
  assert.ok(readdirSync(folder).some((name) => name.endsWith(".zip")), `no archive in ${folder}`);
  await click(driver, "[data-testid=advanced-back]");

  // Crossing 768 px switches the layout at once, both ways.
  await resize(driver, { width: 1100, height: 720 });
  await driver.wait(async () => (await attr(driver, "[data-testid=dashboard]", "data-layout")) === null, WAIT_MS);
  await resize(driver, NARROW);
  await visible(driver, "[data-testid=mobile-home][data-tab=home]");
}

test("with the platform named android the phone layout runs in the window: sign-in, tabs, connect, disconnect", { timeout: 300000 }, async () => {
  const home = makeHome();
  const store = join(home.path, "proxy-store.txt");
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=mobile-shell] [data-testid=login-view]");
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "en");`);
        await driver.navigate().refresh();
        await visible(driver, "[data-testid=mobile-shell] [data-testid=login-view]");
        await resize(driver, NARROW);
        await signIn(driver);

        // The phone shell's own home, not the desktop dashboard.
        await visible(driver, "[data-testid=mobile-shell] [data-testid=mobile-home][data-tab=home]");
        assert.equal(await count(driver, "[data-testid=dashboard]"), 0);
        assert.equal(await driver.executeScript("return window.__TESSAVORN__.platform"), "android");

        // The plugin answers as the desktop it runs on, so the shell connects through the core and the proxy.
        await click(driver, "[data-testid=tab-countries]");
        await visible(driver, "[data-testid=country-card][data-code=HK]");
        await click(driver, "[data-testid=country-card][data-code=HK] [data-testid=country-connect]");
        await visible(driver, "[data-testid=mobile-home][data-tab=home]");
        await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");
        assert.equal((await command(driver, "get_core_status"))?.running, true);
        await click(driver, "[data-testid=tab-settings]");
        await visible(driver, "[data-testid=account-page]");
        await click(driver, "[data-testid=tab-home]");
        await clickText(driver, "Disconnect");
        await driver.wait(() => !proxyOn(store), WAIT_MS, "the system proxy was not cleared");
        await saveScreenshot(driver, "mobile-shell-android.png");
      },
      {
        home,
        env: {
          TESSAVORN_TEST_PLATFORM: "android",
          TESSAVORN_TEST_OSS_LINK: panel.link,
          TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
          TESSAVORN_PROXY_STORE: store,
          TESSAVORN_PROXY_DESKTOPS: "none",
          LANG: "en_US.UTF-8",
          LANGUAGE: "en",
        },
      },
    );
  } finally {
    home.remove();
  }
});

test("the narrow list counts in each language's plural forms, and a connect that fails says why in a toast", { timeout: 300000 }, async () => {
  // Another program holds the core's controller port: the core cannot start.
  const held = createServer();
  await new Promise((resolve) => held.listen(0, "127.0.0.1", resolve));
  const port = held.address().port;
  await panel.setState({ subscription: { status: 200, body: subscription(await freePort(), port) } });
  try {
    for (const [themeIndex, language, themeName, counts, failure] of [
      ["6", "ru", "dark", { US: "1 сервер", HK: "2 сервера", all: "4 узла" }, ["Не удалось подключиться", `Порт ${port} (external-controller) уже занят другой программой`]],
      ["10", "zh-CN", "light", { US: "1 个服务器", HK: "2 个服务器", all: "4 个节点" }, ["连接失败", `端口 ${port}（external-controller）已被其他程序占用`]],
    ]) {
      const home = makeHome();
      try {
        await withClient(
          async (driver) => {
            await signInViewIn(driver, themeIndex, language);
            await resize(driver, NARROW);
            await signIn(driver);
            // The page's scale may size the window back after the language's reload: asked again until it holds.
            await resize(driver, NARROW);
            await click(driver, "[data-testid=tab-countries]");
            await visible(driver, "[data-testid=country-card][data-code=HK]");
            for (const code of ["US", "HK"]) assert.equal(await text(driver, `[data-testid=country-card][data-code=${code}] [data-testid=country-count]`), counts[code]);
            assert.equal(await text(driver, "[data-testid=fastest-count]"), counts.all);
            await settled(driver, "[data-testid=country-card][data-code=US]");
            await saveScreenshot(driver, `mobile-counts-${language}-${themeName}.png`);

            await click(driver, "[data-testid=country-card][data-code=HK] [data-testid=country-connect]");
            await visible(driver, "[data-testid=mobile-home][data-tab=home]");
            // The start at sign-in said it first; the connect says it again under its own title.
            await driver.wait(
              async () =>
                (await driver.executeScript("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.innerText)")).some(
                  (toast) => toast.includes(failure[0]) && toast.includes(failure[1]),
                ),
              WAIT_MS,
              "no toast with the failure",
            );
            await waitState(driver, "disconnected");
            await settled(driver, "[data-testid=toast]");
            await saveScreenshot(driver, `mobile-connect-failed-${language}-${themeName}.png`);
          },
          { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
        );
      } finally {
        home.remove();
      }
    }
  } finally {
    await new Promise((resolve) => held.close(resolve));
    await panel.setState({ subscription: { status: 200, body: subscription(await freePort(), await freePort()) } });
  }
});
