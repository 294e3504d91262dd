// The dashboard's side panels in the real window against the stand-in core: live connections with rates,
// filter and close; the rules editor saving, blocking and resetting through the back end; the settings panel's
// preferences across a restart; and the rules editor's speed with twenty thousand rules.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Key } from "selenium-webdriver";
import { atScale, freePort, makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, click, command, gone, settled, signIn, sizeWindowUntil, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";

const RULES = [
  "DOMAIN-SUFFIX,ads.example,REJECT",
  "DOMAIN-KEYWORD,tracker,REJECT",
  "DOMAIN,api.example.com,Proxy",
  "IP-CIDR,10.0.0.0/8,DIRECT",
  "MATCH,Proxy",
];


async function subscription({ rules = RULES, connections = true } = {}) {
  const [mixed, controller] = [await freePort(), await freePort()];
  const lines = [
    `mixed-port: ${mixed}`,
    `external-controller: 127.0.0.1:${controller}`,
    "proxies:",
    `  - {name: "香港 01", type: ss, server: 127.0.0.1, port: 8401, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "日本 01", type: ss, server: 127.0.0.1, port: 8402, cipher: aes-128-gcm, password: pw}`,
    "proxy-groups:",
    `  - {name: Proxy, type: select, proxies: ["香港 01", "日本 01"]}`,
    `  - {name: Streaming, type: select, proxies: ["日本 01"]}`,
    "rules:",
    ...rules.map((r) => `  - ${r}`),
  ];
  if (connections) {
    lines.push(
      "x-test-connections:",
      `  - {id: conn-video, upload: 2000, download: 50000, chains: ["香港 01", Proxy], metadata: {host: video.example.com, destinationPort: "443"}, x-test-rate: {upload: 3000, download: 250000}}`,
      `  - {id: conn-api, upload: 500, download: 800, chains: [DIRECT], metadata: {host: api.example.com}}`,
      `  - {id: conn-raw, upload: 10, download: 20, chains: ["日本 01", Streaming], metadata: {host: "", destinationIP: 127.0.0.9, network: udp, type: Socks5}}`,
    );
  }
  return `${lines.join("\n")}\n`;
}

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

// Buttons that only show while the pointer is over their row are pressed through the page.
async function pressIn(driver, rowCss, rowText, buttonCss) {
  const pressed = await driver.executeScript(
    `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.innerText.includes(arguments[1]));
     const button = row?.querySelector(arguments[2]);
     if (!button) return false;
     button.click();
     return true;`,
    rowCss,
    rowText,
    buttonCss,
  );
  assert.ok(pressed, `no ${buttonCss} in a row with ${rowText}`);
}


async function startSignedIn(driver, prefs) {
  await driver.get(PAGE);
  await visible(driver, "[data-testid=login-view]");
  await driver.executeScript(
    `for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`,
    prefs,
  );
  await driver.navigate().refresh();
  await signIn(driver);
  await visible(driver, "[data-testid=dashboard]");
  await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
}

function coreRequests(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

const rowTexts = (driver, css) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())`, css);

async function shownPayloads(driver) {
  return rowTexts(driver, "[data-testid=rule-row] [data-testid=rule-payload]");
}

async function openPanel(driver, menu, css) {
  await click(driver, `[data-testid=${menu}]`);
  await visible(driver, css);
  await settled(driver, css);
}

async function closePanel(driver, css) {
  await click(driver, `${css} [data-testid=panel-close]`);
  await gone(driver, css);
}

function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8"));
}

// Two connections through two Hong Kong servers whose names differ only at their ends.
async function twoServersSubscription() {
  const [mixed, controller] = [await freePort(), await freePort()];
  const names = ["🇭🇰 Hong Kong 01 | Premium IPLC", "🇭🇰 Hong Kong 02 | Premium IPLC"];
  return [
    `mixed-port: ${mixed}`,
    `external-controller: 127.0.0.1:${controller}`,
    "proxies:",
    ...names.map((n, i) => `  - {name: "${n}", type: ss, server: 127.0.0.1, port: ${8401 + i}, cipher: aes-128-gcm, password: pw}`),
    "proxy-groups:",
    `  - {name: Proxy, type: select, proxies: [${names.map((n) => `"${n}"`).join(", ")}]}`,
    "rules:",
    "  - MATCH,Proxy",
    "x-test-connections:",
    ...names.map((n, i) => `  - {id: conn-${i}, upload: ${100 * (2 - i)}, download: ${1000 * (2 - i)}, chains: ["${n}", Proxy], metadata: {host: "stream-${i}.example.com"}}`),
    "",
  ].join("\n");
}

// Each chain badge of the list: its text, and whether the engine cut it.
const CHAINS = `return [...document.querySelectorAll("[data-testid=connection-chain]")]
  .map((e) => ({ text: e.innerText.trim(), cut: e.scrollWidth > e.clientWidth + 1 }));`;

test("a connection's chain takes the room its row has: two servers of one country read apart at 0.5 and 0.75, in English and Chinese", { timeout: 300000 }, async () => {
  const home = makeHome();
  await panel.setState({ subscription: { status: 200, body: await twoServersSubscription() } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-language": "en" });
        for (const [language, scale, theme] of [["en", 0.5, "10"], ["zh-CN", 0.5, "6"], ["en", 0.75, "6"], ["zh-CN", 0.75, "10"]]) {
          await driver.executeScript(
            `localStorage.setItem("Tessavorn-language", arguments[0]); localStorage.setItem("Tessavorn-theme-index", arguments[1]);`,
            language,
            theme,
          );
          await atScale(driver, scale);
          await visible(driver, "[data-testid=dashboard]");
          await openPanel(driver, "menu-killswitch", "[data-testid=connections-panel]");
          await driver.wait(async () => (await driver.executeScript(CHAINS)).length === 2, WAIT_MS, "no chains");
          await driver.wait(async () => (await driver.executeScript("return document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity).length")) === 0, WAIT_MS);
          const chains = await driver.executeScript(CHAINS);
          const what = `${language} at ${scale}`;
          assert.deepEqual(chains.map((c) => c.text), ["Proxy → 🇭🇰 Hong Kong 01 | Premium IPLC", "Proxy → 🇭🇰 Hong Kong 02 | Premium IPLC"], what);
          assert.deepEqual(chains.map((c) => c.cut), [false, false], `a chain is cut, ${what}`);
          await saveScreenshot(driver, `panel-connections-chains-${scale}-${language}-theme-${theme}.png`);
          await closePanel(driver, "[data-testid=connections-panel]");
        }
      },
      { home, env: panel.clientEnv(home) },
    );
  } finally {
    home.remove();
  }
});

test("connections are listed with rates, filtered and closed; rules are added, blocked and reset through the core", { timeout: 300000 }, async () => {
  const home = makeHome();
  const requestLog = join(home.path, "core-requests.jsonl");
  const appDir = join(home.path, "config", "com.lumeth.Tessavorn");
  await panel.setState({ subscription: { status: 200, body: await subscription() } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-theme-index": "6", "Tessavorn-language": "en" });

        // Connections: the scripted three, most bytes first; the growing one shows its rates from the second poll.
        await openPanel(driver, "menu-killswitch", "[data-testid=connections-panel]");
        await driver.wait(async () => (await rowTexts(driver, "[data-testid=connection-title]")).length === 3, WAIT_MS, "no connections");
        assert.deepEqual(await rowTexts(driver, "[data-testid=connection-title]"), ["video.example.com", "api.example.com", "127.0.0.9"]);
        await driver.wait(async () => (await rowTexts(driver, "[data-testid=connection-rate]")).length === 1, WAIT_MS, "no rate badge");
        assert.match((await rowTexts(driver, "[data-testid=connection-rate]"))[0], /KB\/s/);
        assert.equal(await text(driver, "[data-testid=tab-active]"), "Active (3)");
        await saveScreenshot(driver, "panel-connections-dark.png");

        const search = await visible(driver, "[data-testid=connections-search]");
        await search.sendKeys("streaming");
        await driver.wait(async () => (await rowTexts(driver, "[data-testid=connection-title]")).join() === "127.0.0.9", WAIT_MS, "filter by chain");
        await search.clear();
        await search.sendKeys("nothing-like-this");
        assert.equal(await text(driver, "[data-testid=connections-empty]"), "No matching connections");
        await driver.executeScript(
          `const input = arguments[0];
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
           input.dispatchEvent(new Event("input", {bubbles: true}));`,
          search,
        );
        await driver.wait(async () => (await rowTexts(driver, "[data-testid=connection-title]")).length === 3, WAIT_MS);

        // Closing one reaches the core and moves it to the closed tab.
        await pressIn(driver, "[data-testid=connection-row]", "api.example.com", "[data-testid=connection-close]");
        await driver.wait(
          () => coreRequests(requestLog).some((r) => r.method === "DELETE" && r.path === "/connections/conn-api"),
          WAIT_MS,
          "no DELETE of one connection",
        );
        await driver.wait(async () => (await text(driver, "[data-testid=tab-closed]")) === "Closed (1)", WAIT_MS);
        await click(driver, "[data-testid=close-all]");
        await driver.wait(
          () => coreRequests(requestLog).some((r) => r.method === "DELETE" && r.path === "/connections"),
          WAIT_MS,
          "no DELETE of all connections",
        );
        await driver.wait(async () => (await text(driver, "[data-testid=tab-closed]")) === "Closed (3)", WAIT_MS);
        assert.equal(await text(driver, "[data-testid=connections-empty]"), "No active connections");
        assert.equal(await driver.executeScript("return document.querySelector('[data-testid=close-all]').disabled"), true);
        await click(driver, "[data-testid=tab-closed]");
        await driver.wait(async () => (await rowTexts(driver, "[data-testid=connection-title]")).length === 3, WAIT_MS);
        await closePanel(driver, "[data-testid=connections-panel]");

        // Rules: the core's five, in order.
        await openPanel(driver, "menu-rules", "[data-testid=rules-panel]");
        await driver.wait(async () => (await shownPayloads(driver)).length === 5, WAIT_MS, "no rules");
        const original = await shownPayloads(driver);
        assert.deepEqual(original, ["ads.example", "tracker", "api.example.com", "10.0.0.0/8", "-"]);

        // A prepend rule with a chosen policy: stored, generated into runtime.yaml, and the core forced to reload.
        const reloadsBefore = coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path === "/configs?force=true").length;
        await click(driver, "[data-testid=rules-add-toggle]");
        await visible(driver, "[data-testid=rules-form]");
        await click(driver, "[data-testid=rule-policy-select-button]");
        await click(driver, "[data-testid=rule-policy-select] [data-value=Streaming]");
        await click(driver, "[data-testid=rule-policy-select-button]");
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await gone(driver, "[data-testid=rule-policy-select] [role=listbox]");
        const field = await visible(driver, "[data-testid=rule-payload-input]");
        await field.sendKeys("video.example.com");
        await saveScreenshot(driver, "panel-rules-form-dark.png");
        await click(driver, "[data-testid=rule-add]");
        await gone(driver, "[data-testid=rules-form]");
        const line = "DOMAIN-SUFFIX,video.example.com,Streaming";
        assert.deepEqual(readJson(join(appDir, "custom_rules.json")).prepend, [line]);
        const runtime = readFileSync(join(appDir, "runtime.yaml"), "utf8");
        const runtimeRules = runtime.slice(runtime.indexOf("\nrules:")).split("\n").filter((l) => /^\s*- /.test(l));
        assert.match(runtimeRules[0], /DOMAIN-SUFFIX,video\.example\.com,Streaming/);
        await driver.wait(
          () => coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path === "/configs?force=true").length > reloadsBefore,
          WAIT_MS,
          "the core was not reloaded",
        );
        await driver.wait(async () => (await shownPayloads(driver))[0] === "video.example.com", WAIT_MS, "the new rule is not first");
        assert.match(await text(driver, "[data-testid=rules-stats]"), /First 1/);

        // Blocking a subscription rule drops it from the core's list.
        await pressIn(driver, "[data-testid=rule-row]", "tracker", "[data-testid=rule-block]");
        await driver.wait(async () => !(await shownPayloads(driver)).includes("tracker"), WAIT_MS, "the blocked rule stayed");
        assert.deepEqual(readJson(join(appDir, "custom_rules.json")).delete, ["tracker"]);
        assert.equal(await text(driver, "[data-testid=rules-blocked]"), "Blocked 1");
        const ruleSearch = await visible(driver, "[data-testid=rules-search]");
        await ruleSearch.sendKeys("example");
        await driver.wait(async () => (await shownPayloads(driver)).length === 3, WAIT_MS, "filter");
        await driver.executeScript(
          `const input = arguments[0];
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "");
           input.dispatchEvent(new Event("input", {bubbles: true}));`,
          ruleSearch,
        );
        await driver.wait(async () => (await shownPayloads(driver)).length === 5, WAIT_MS);
        await saveScreenshot(driver, "panel-rules-dark.png");

        // Reset restores the subscription's rules.
        await click(driver, "[data-testid=rules-reset]");
        await click(driver, "[data-testid=rules-reset-confirm]");
        await driver.wait(async () => JSON.stringify(await shownPayloads(driver)) === JSON.stringify(original), WAIT_MS, "reset");
        assert.equal(existsSync(join(appDir, "custom_rules.json")), false);
        await gone(driver, "[data-testid=rules-reset]");
        await closePanel(driver, "[data-testid=rules-panel]");

        // The settings panel in the dark theme, then a light theme chosen there and the three panels again.
        await openPanel(driver, "menu-settings", "[data-testid=settings-panel]");
        await saveScreenshot(driver, "panel-settings-dark.png");
        await click(driver, "[data-testid=settings-theme]");
        await settled(driver, "[data-testid=theme-menu]");
        await saveScreenshot(driver, "panel-settings-theme-menu-dark.png");
        await click(driver, "[data-testid=theme-option-10]");
        await driver.wait(async () => (await driver.executeScript("return document.body.className")) === "theme-light", WAIT_MS);
        await settled(driver, "[data-testid=settings-panel]");
        await saveScreenshot(driver, "panel-settings-light.png");
        await closePanel(driver, "[data-testid=settings-panel]");
        await openPanel(driver, "menu-rules", "[data-testid=rules-panel]");
        await driver.wait(async () => (await shownPayloads(driver)).length === 5, WAIT_MS);
        await click(driver, "[data-testid=rules-add-toggle]");
        await visible(driver, "[data-testid=rules-form]");
        await click(driver, "[data-testid=rule-type-select-button]");
        await visible(driver, "[data-testid=rule-type-select] [role=listbox]");
        await settled(driver, "[data-testid=rule-type-select]");
        await saveScreenshot(driver, "panel-rules-light.png");
        await driver.actions().sendKeys(Key.ESCAPE).perform();
        await closePanel(driver, "[data-testid=rules-panel]");
        await openPanel(driver, "menu-killswitch", "[data-testid=connections-panel]");
        await saveScreenshot(driver, "panel-connections-light.png");
      },
      {
        home,
        env: {
          TESSAVORN_TEST_OSS_LINK: panel.link,
          TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
          TESSAVORN_PROXY_STORE: join(home.path, "proxy-store.txt"),
          TESSAVORN_PROXY_DESKTOPS: "none",
          STANDIN_CORE_REQUEST_LOG: requestLog,
          LANG: "en_US.UTF-8",
          LANGUAGE: "en",
        },
      },
    );
  } finally {
    home.remove();
  }
});

// The core lists rules in its own type spelling (DomainSuffix, DstPort); the user's own lines still show as
// theirs and their bin buttons remove them.
test("rules the user added are deleted through their bin buttons", { timeout: 240000 }, async () => {
  const home = makeHome();
  const requestLog = join(home.path, "core-requests.jsonl");
  const appDir = join(home.path, "config", "com.lumeth.Tessavorn");
  await panel.setState({ subscription: { status: 200, body: await subscription({ connections: false }) } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-theme-index": "6", "Tessavorn-language": "en" });
        await openPanel(driver, "menu-rules", "[data-testid=rules-panel]");
        await driver.wait(async () => (await shownPayloads(driver)).length === 5, WAIT_MS, "no rules");

        // One line in front (the default type, DOMAIN-SUFFIX) and one at the end (DST-PORT).
        await click(driver, "[data-testid=rules-add-toggle]");
        await (await visible(driver, "[data-testid=rule-payload-input]")).sendKeys("mine.example");
        await click(driver, "[data-testid=rule-add]");
        await gone(driver, "[data-testid=rules-form]");
        await click(driver, "[data-testid=rules-add-toggle]");
        await click(driver, "[data-testid=rule-type-select-button]");
        await click(driver, "[data-testid=rule-type-select] [data-value=DST-PORT]");
        await click(driver, "[data-testid=position-append]");
        await (await visible(driver, "[data-testid=rule-payload-input]")).sendKeys("2222");
        await click(driver, "[data-testid=rule-add]");
        await gone(driver, "[data-testid=rules-form]");
        await driver.wait(async () => (await shownPayloads(driver)).length === 7, WAIT_MS, "the added rules are not listed");
        assert.deepEqual(readJson(join(appDir, "custom_rules.json")), {
          prepend: ["DOMAIN-SUFFIX,mine.example,DIRECT"],
          append: ["DST-PORT,2222,DIRECT"],
          delete: [],
        });
        const sources = await driver.executeScript(
          `return [...document.querySelectorAll("[data-testid=rule-row]")].map((r) => [r.querySelector("[data-testid=rule-payload]").innerText, r.dataset.source, !!r.querySelector("[data-testid=rule-delete]")])`,
        );
        assert.deepEqual(sources.filter(([payload]) => payload === "mine.example" || payload === "2222"), [
          ["mine.example", "prepend", true],
          ["2222", "append", true],
        ]);
        await saveScreenshot(driver, "panel-rules-own-dark.png");

        // Deleting each: the stored lists empty, nothing is blocked, and the core no longer has them.
        const reloads = () => coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path === "/configs?force=true").length;
        const before = reloads();
        await pressIn(driver, "[data-testid=rule-row]", "mine.example", "[data-testid=rule-delete]");
        await driver.wait(async () => !(await shownPayloads(driver)).includes("mine.example"), WAIT_MS, "the first rule stayed");
        await pressIn(driver, "[data-testid=rule-row]", "2222", "[data-testid=rule-delete]");
        await driver.wait(async () => !(await shownPayloads(driver)).includes("2222"), WAIT_MS, "the second rule stayed");
        assert.deepEqual(readJson(join(appDir, "custom_rules.json")), { prepend: [], append: [], delete: [] });
        assert.ok(reloads() >= before + 2, "the core was not reloaded after each delete");
        const runtime = readFileSync(join(appDir, "runtime.yaml"), "utf8");
        assert.ok(!runtime.includes("mine.example") && !runtime.includes("2222"), "runtime.yaml still has a deleted rule");
        assert.deepEqual(await shownPayloads(driver), ["ads.example", "tracker", "api.example.com", "10.0.0.0/8", "-"]);
      },
      {
        home,
        env: {
          TESSAVORN_TEST_OSS_LINK: panel.link,
          TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
          TESSAVORN_PROXY_STORE: join(home.path, "proxy-store.txt"),
          TESSAVORN_PROXY_DESKTOPS: "none",
          STANDIN_CORE_REQUEST_LOG: requestLog,
          LANG: "en_US.UTF-8",
          LANGUAGE: "en",
        },
      },
    );
  } finally {
    home.remove();
  }
});

// Where a settings menu lies and what a click at the middle of one of its options would hit.
async function menuInView(driver, rowTestId, optionCss) {
  return driver.executeScript(
    `const menu = document.querySelector("[data-testid=" + arguments[0] + "-menu]");
     const area = menu.closest("[data-menu-area]").getBoundingClientRect();
     const m = menu.getBoundingClientRect();
     const option = document.querySelector(arguments[1]).getBoundingClientRect();
     const hit = document.elementFromPoint(option.left + option.width / 2, option.top + option.height / 2);
     return {
       side: menu.dataset.side,
       inside: m.top >= area.top - 1 && m.bottom <= area.bottom + 1 && m.bottom <= window.innerHeight,
       optionHit: !!hit && !!hit.closest(arguments[1]),
     };`,
    rowTestId,
    optionCss,
  );
}

// A click where the pointer would land: the element at the middle of the option.
async function clickAtMiddle(driver, css) {
  await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).click();`,
    css,
  );
}

test("the settings panel's language and scale menus open within the window", { timeout: 240000 }, async () => {
  const home = makeHome();
  await panel.setState({ subscription: { status: 200, body: await subscription({ connections: false }) } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-theme-index": "6", "Tessavorn-language": "en" });
        // A short window, the rows at the bottom of the panel's body.
        await sizeWindowUntil(driver, { width: 1100, height: 620 }, "true", "the window was not sized");
        await openPanel(driver, "menu-settings", "[data-testid=settings-panel]");
        const bottom = async () =>
          driver.executeScript(`const a = document.querySelector("[data-menu-area]"); a.scrollTop = a.scrollHeight;`);

        await bottom();
        await click(driver, "[data-testid=settings-language]");
        await settled(driver, "[data-testid=language-option-de]");
        const language = await menuInView(driver, "settings-language", "[data-testid=language-option-de]");
        assert.deepEqual(language, { side: "above", inside: true, optionHit: true });
        await saveScreenshot(driver, "panel-settings-language-menu-dark.png");
        await clickAtMiddle(driver, "[data-testid=language-option-de]");
        await driver.wait(async () => (await text(driver, "[data-testid=settings-panel] h2")) === "Einstellungen", WAIT_MS);
        assert.equal(await driver.executeScript(`return localStorage.getItem("Tessavorn-language")`), "de");

        await bottom();
        await click(driver, "[data-testid=settings-scale]");
        await settled(driver, "[data-testid=scale-option-0\\.5]");
        const scale = await menuInView(driver, "settings-scale", "[data-testid=scale-option-0\\.5]");
        assert.equal(scale.inside, true, JSON.stringify(scale));
        assert.equal(scale.optionHit, true, JSON.stringify(scale));
        const sizeBefore = await command(driver, "plugin:window|inner_size");
        await clickAtMiddle(driver, "[data-testid=scale-option-0\\.5]");
        await driver.wait(async () => (await text(driver, "[data-testid=settings-scale-value]")) === "50%", WAIT_MS);
        // The shell zoomed the web view out and made the window smaller to match.
        await driver.wait(async () => (await command(driver, "plugin:window|inner_size")).width < sizeBefore.width * 0.8, WAIT_MS, "the window was not scaled");
        await click(driver, "[data-testid=settings-theme]");
        await click(driver, "[data-testid=theme-option-10]");
        await bottom();
        await click(driver, "[data-testid=settings-language]");
        await settled(driver, "[data-testid=language-option-de]");
        await saveScreenshot(driver, "panel-settings-language-menu-light.png");
      },
      { home, env: clientEnv(home) },
    );
  } finally {
    home.remove();
  }
});

const clientEnv = (home, extra = {}) => panel.clientEnv(home, extra);

test("theme, language and scale chosen in the settings panel persist across a restart", { timeout: 240000 }, async () => {
  const home = makeHome();
  await panel.setState({ subscription: { status: 200, body: await subscription({ connections: false }) } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-theme-index": "6", "Tessavorn-language": "en" });
        await openPanel(driver, "menu-settings", "[data-testid=settings-panel]");
        await click(driver, "[data-testid=settings-theme]");
        await click(driver, "[data-testid=theme-option-12]");
        await click(driver, "[data-testid=settings-language]");
        await click(driver, "[data-testid=language-option-de]");
        await driver.wait(async () => (await text(driver, "[data-testid=settings-panel] h2")) === "Einstellungen", WAIT_MS);
        await click(driver, "[data-testid=settings-scale]");
        await click(driver, "[data-testid=scale-option-0\\.8]");
        await driver.wait(async () => (await text(driver, "[data-testid=settings-scale-value]")) === "80%", WAIT_MS);
        const stored = await driver.executeScript(
          `return ["Tessavorn-theme-index", "Tessavorn-language", "ui-scale-preference"].map((k) => localStorage.getItem(k))`,
        );
        assert.deepEqual([stored[0], stored[1], JSON.parse(stored[2])], ["12", "de", { scale: 0.8, isAuto: false }]);
      },
      { home, env: clientEnv(home) },
    );
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=dashboard]");
        assert.equal(await driver.executeScript("return document.body.className"), "theme-light");
        assert.equal(await driver.executeScript("return document.documentElement.lang"), "de");
        await openPanel(driver, "menu-settings", "[data-testid=settings-panel]");
        assert.equal(await text(driver, "[data-testid=settings-panel] h2"), "Einstellungen");
        assert.match(await text(driver, "[data-testid=settings-theme-value]"), /Warm Orange/);
        assert.equal(await text(driver, "[data-testid=settings-language-value]"), "Deutsch");
        assert.equal(await text(driver, "[data-testid=settings-scale-value]"), "80%");
        await click(driver, "[data-testid=settings-scale]");
        assert.equal(await driver.executeScript("return document.querySelector('[data-testid=scale-option-0\\\\.8]').dataset.chosen"), "true");
        await saveScreenshot(driver, "panel-settings-restarted-light.png");
      },
      { home, env: clientEnv(home) },
    );
  } finally {
    home.remove();
  }
});

// Runs `start` in the page and answers the milliseconds until `ready` holds and one more frame is painted.
async function timeUntilPainted(driver, start, ready) {
  await driver.executeScript(`
    window.__painted = null;
    const t0 = performance.now();
    ${start};
    const step = () => ((${ready}) ? requestAnimationFrame(() => { window.__paintedAt = performance.now(); window.__painted = window.__paintedAt - t0; }) : requestAnimationFrame(step));
    step();`);
  let ms = null;
  // A page busy past the driver's patience answers with an error: asked again.
  const read = () => driver.executeScript("return window.__painted").catch((e) => (console.log("busy page:", e.name, e.message), null));
  await driver.wait(async () => (ms = await read()) !== null, 120000, `never ready: ${ready}`);
  return ms;
}

test("the rules editor with twenty thousand rules: open, filter and scroll figures", { timeout: 300000 }, async () => {
  const home = makeHome();
  const many = Array.from({ length: 20000 }, (_, i) => `DOMAIN-SUFFIX,site${i}.example,Proxy`);
  await panel.setState({ subscription: { status: 200, body: await subscription({ rules: [...many, "MATCH,Proxy"], connections: false }) } });
  try {
    await withClient(
      async (driver) => {
        await startSignedIn(driver, { "Tessavorn-theme-index": "6", "Tessavorn-language": "en" });
        const figures = {};
        // Opening: from the menu press until the list is painted with every rule counted (the core check and
        // the transfer of the rules included).
        figures.openMs = await timeUntilPainted(
          driver,
          `document.querySelector("[data-testid=menu-rules]").click()`,
          `document.querySelector("[data-testid=rules-total]")?.innerText.replace(/\\D/g, "") === "20001" && document.querySelector("[data-testid=rule-row]")`,
        );
        figures.dataToPaintedMs = await driver.executeScript(
          `return window.__paintedAt - performance.getEntriesByName("rules-received").at(-1).startTime`,
        );
        figures.renderedRows = await driver.executeScript("return document.querySelectorAll('[data-testid=rule-row]').length");
        await settled(driver, "[data-testid=rules-panel]");

        // Filtering: from the input event until the matching rows are painted.
        const setSearch = (value) => `
          const input = document.querySelector("[data-testid=rules-search]");
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, ${JSON.stringify(value)});
          input.dispatchEvent(new Event("input", {bubbles: true}))`;
        figures.filterMs = await timeUntilPainted(driver, setSearch("site1999."), `document.querySelectorAll("[data-testid=rule-row]").length === 1`);
        figures.clearFilterMs = await timeUntilPainted(driver, setSearch(""), `document.querySelectorAll("[data-testid=rule-row]").length > 1`);

        // Scrolling: 400 pixels a frame for three seconds; the longest gap between two frames. Measured as the
        // panel is drawn (its backdrop blur over the live map included), then with the blur and the map taken away
        // to show the list's own share.
        const scroll = () =>
          driver.executeAsyncScript(`
            const done = arguments[arguments.length - 1];
            const list = document.querySelector("[data-testid=rule-list]");
            list.scrollTop = 0;
            const end = performance.now() + 3000;
            let last = performance.now(), longest = 0, frames = 0;
            const step = (now) => {
              longest = Math.max(longest, now - last);
              last = now;
              frames += 1;
              list.scrollTop += 400;
              if (now < end) requestAnimationFrame(step);
              else done({ longest, frames, scrollTop: list.scrollTop });
            };
            requestAnimationFrame((now) => { last = now; requestAnimationFrame(step); });`);
        const drawn = await scroll();
        figures.scrollLongestFrameMs = drawn.longest;
        figures.scrollFrames = drawn.frames;
        await driver.executeScript(`
          const frame = document.querySelector("[data-testid=rules-panel]");
          frame.style.backdropFilter = "none";
          frame.style.webkitBackdropFilter = "none";
          document.querySelectorAll("canvas").forEach((c) => { c.style.visibility = "hidden"; });`);
        const bare = await scroll();
        figures.listOnlyScrollLongestFrameMs = bare.longest;
        figures.listOnlyScrollFrames = bare.frames;
        figures.scrolledTo = bare.scrollTop;
        await driver.executeScript(`
          const frame = document.querySelector("[data-testid=rules-panel]");
          frame.style.backdropFilter = "";
          frame.style.webkitBackdropFilter = "";
          document.querySelectorAll("canvas").forEach((c) => { c.style.visibility = ""; });`);
        await saveScreenshot(driver, "panel-rules-20000-dark.png");
        for (const key of Object.keys(figures)) if (typeof figures[key] === "number") figures[key] = Math.round(figures[key] * 10) / 10;
        console.log("rules editor with 20000 rules:", JSON.stringify(figures));
        writeFileSync(join(process.env.TESSAVORN_E2E_ARTIFACTS ?? join(import.meta.dirname, "artifacts"), "rules-speed.json"), JSON.stringify(figures, null, 2));
        assert.ok(figures.renderedRows < 200, "the list rendered rows that are not visible");
        assert.ok(figures.scrolledTo > 2000, "the list did not scroll");
      },
      { home, env: clientEnv(home) },
    );
  } finally {
    home.remove();
  }
});
