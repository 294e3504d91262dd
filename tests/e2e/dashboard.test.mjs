// The signed-in dashboard in the real window: node list, delays, connect and disconnect through the stand-in core,
// the traffic graph, the mode switch, the TUN switch through the helper service road and the map, in a dark and a
// light theme.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { atScale, buildProgram, freePort, inLook, makeHome, proxyOn, readStore, saveScreenshot, withClient } from "./harness.mjs";
import { createServer } from "node:net";
import { WAIT_MS, animationsDone, click, command, count, signIn, signInViewIn, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";

const NODES = [
  ["香港 01", 120],
  ["香港 02", 40],
  ["日本 东京 01", 80],
  ["日本 大阪 02", 260],
  ["美国 洛杉矶 01", 170],
  ["新加坡 01", 610],
];

function subscription(mixed, controller) {
  const proxies = NODES.map(
    ([name], i) =>
      `  - {name: "${name}", type: ss, server: 127.0.0.1, port: ${8400 + i}, cipher: aes-128-gcm, password: pw}`,
  ).join("\n");
  const members = NODES.map(([name]) => `"${name}"`).join(", ");
  return `mixed-port: ${mixed}\nexternal-controller: 127.0.0.1:${controller}\nproxies:\n${proxies}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [${members}]}\nrules:\n  - MATCH,Proxy\n`;
}

let panel;
let mixedPort;
before(async () => {
  panel = await startPanel();
  mixedPort = await freePort();
  await panel.setState({ subscription: { status: 200, body: subscription(mixedPort, await freePort()) } });
});
after(async () => {
  await panel?.stop();
});

async function doubleClick(driver, css) {
  const element = await visible(driver, css);
  await driver.executeScript(
    "arguments[0].dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true}))",
    element,
  );
}

// Calls a back-end command through the page's own bridge.

async function state(driver) {
  return driver.executeScript("return document.querySelector('[data-testid=dashboard]')?.dataset.state");
}

async function waitState(driver, wanted) {
  await driver.wait(async () => (await state(driver)) === wanted, WAIT_MS, `the dashboard never became ${wanted}`);
}

function coreRequests(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The stand-in core's traffic: 50 KB/s up and 200 KB/s down, steadily.
const TRAFFIC = { up: 50, down: 200 };
// How long the stand-in core holds a node selection, so the connecting face stays up for its screenshot.
const SELECT_DELAY_MS = 4000;

// A private installation of the client's helper programs and the stand-in service manager and elevation
// program, as the helper service tests set them up; returns the client's extra environment.
function helperRoad(home) {
  const install = join(home.path, "opt");
  const units = join(home.path, "units");
  mkdirSync(install, { recursive: true });
  mkdirSync(units, { recursive: true });
  chmodSync(home.path, 0o755);
  chmodSync(install, 0o755);
  for (const name of ["Tessavorn-service", "mihomo"]) copyFileSync(buildProgram(name), join(install, name));
  for (const name of ["Tessavorn-service", "mihomo"]) chmodSync(join(install, name), 0o755);
  return {
    install,
    units,
    elevations: join(home.path, "elevations.txt"),
    env: {
      TESSAVORN_TEST_CORE_DIR: install,
      TESSAVORN_SERVICE_SOCKET: join(home.path, "run", "Tessavorn_service.sock"),
      TESSAVORN_SERVICE_LOG: join(home.path, "service.log"),
      TESSAVORN_SYSTEMCTL: buildProgram("systemctl"),
      TESSAVORN_UNIT_DIR: units,
      TESSAVORN_PKEXEC: buildProgram("pkexec"),
      TESSAVORN_ELEVATION: "unprivileged",
      TESSAVORN_PKEXEC_LOG: join(home.path, "elevations.txt"),
      TESSAVORN_PKEXEC_MODE: "accept",
      TESSAVORN_PKEXEC_MODE_FILE: join(home.path, "pkexec-mode"),
    },
  };
}

function stopHelper(road) {
  try {
    execFileSync(buildProgram("systemctl"), ["stop", "Tessavorn_service.service"], {
      env: { ...process.env, TESSAVORN_UNIT_DIR: road.units },
      timeout: 15000,
    });
  } catch {
    // never installed
  }
}

// The configuration the core was last given, as the client wrote it.
function runtimeConfig(home) {
  const found = readdirSync(home.path, { recursive: true }).find((p) => String(p).endsWith("runtime.yaml"));
  return found ? readFileSync(join(home.path, String(found)), "utf8") : "";
}

// Asks the running core's controller (address and secret from the written configuration) for its configuration.
async function coreConfigs(home) {
  const text = runtimeConfig(home);
  const port = /^external-controller:\s*['"]?[^:\s]+:(\d+)/m.exec(text)?.[1];
  const secret = /^secret:\s*['"]?([^'"\s]*)/m.exec(text)?.[1] ?? "";
  if (!port) return null;
  try {
    const res = await fetch(`http://127.0.0.1:${port}/configs`, { headers: { Authorization: `Bearer ${secret}` } });
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

// The y coordinates of the traffic chart's download line (0 at the top, 60 at the bottom).
async function downloadLine(driver) {
  const d = await driver.executeScript("return document.querySelectorAll('[data-testid=traffic-chart] path')[1]?.getAttribute('d') ?? ''");
  return [...d.matchAll(/-?[\d.]+,(-?[\d.]+)/g)].map((m) => Number(m[1]));
}

// Signs in from a fresh page in the given theme and page language.
async function signInWith(driver, themeIndex, language) {
  await signInViewIn(driver, themeIndex, language);
  await signIn(driver);
}

const kbPerSecond = async (driver, css) => Number(/(\d+) KB\/s/.exec(await text(driver, css))?.[1] ?? NaN);
const near = (value, wanted) => Math.abs(value - wanted) <= wanted * 0.1;

// Waits until the world map draws the same picture three frames in a row: its camera flies to the target frame by
// frame from a script, which the engine's animations do not show.
async function mapAtRest(driver) {
  const still = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const canvas = document.querySelector("[data-testid=world-map-canvas]");
     const until = performance.now() + 20000;
     let last = null;
     let same = 0;
     const frame = () => {
       const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
       let sum = 0;
       for (let i = 0; i < data.length; i += 61) sum = (sum * 31 + data[i]) % 1000000007;
       same = sum === last ? same + 1 : 0;
       last = sum;
       if (same >= 3) return done(true);
       if (performance.now() > until) return done(false);
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
  );
  assert.ok(still, "the map kept moving");
}

test("the node list fills, a country double-click connects, disconnect clears the system proxy", { timeout: 300000 }, async () => {
  for (const [themeIndex, themeName] of [["6", "dark"], ["10", "light"]]) {
    const home = makeHome();
    const store = join(home.path, "proxy-store.txt");
    const requestLog = join(home.path, "core-requests.jsonl");
    const delays = join(home.path, "delays.json");
    writeFileSync(delays, JSON.stringify(Object.fromEntries(NODES)));
    const road = helperRoad(home);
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
          // The fastest row counts the subscription's nodes only, not the core's built-in DIRECT (20 ms unscripted).
          await driver.wait(async () => (await text(driver, "[data-testid=fastest-delay]")) === "40ms", WAIT_MS, "not the fastest node's delay");
          // The country rows take the delays a moment after the fastest row.
          await driver.wait(async () => /40ms/.test(await text(driver, "[data-testid=country-row][data-code=HK]")), WAIT_MS, "no delay for HK");
          assert.equal(await text(driver, "[data-testid=real-ip]"), "198.51.100.23");
          await driver.wait(
            async () => Number(await driver.executeScript("return document.querySelector('[data-testid=world-map-canvas]')?.dataset.countries")) === 177,
            WAIT_MS,
            "the map drew no countries",
          );
          await saveScreenshot(driver, `dashboard-disconnected-${themeName}.png`);

          // Connecting to Hong Kong picks its fastest node and points the system proxy at the core.
          await doubleClick(driver, "[data-testid=country-row][data-code=HK]");
          // The core holds the selection, so the connecting face is what the card shows meanwhile.
          await waitState(driver, "connecting");
          const busyFace = await visible(driver, "[data-testid=connect-face-connecting]");
          await driver.wait(
            async () => (await driver.executeScript("return getComputedStyle(arguments[0]).opacity", busyFace)) === "1",
            WAIT_MS,
            "the connecting face never faded in",
          );
          assert.match(await text(driver, "[data-testid=connect-face-connecting]"), /香港 02[\s\S]*Assigning IP address\.\.\.[\s\S]*Cancel/);
          await saveScreenshot(driver, `dashboard-connecting-${themeName}.png`);
          await waitState(driver, "connected");
          await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");
          assert.match(readStore(store).proxy_server, new RegExp(`^(http://)?127\\.0\\.0\\.1:${mixedPort}$`));
          const selected = coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path.startsWith("/proxies/"));
          assert.equal(selected.at(-1).body.name, "香港 02");
          await driver.wait(async () => (await text(driver, "[data-testid=proxy-ip]")) === "198.51.100.23", WAIT_MS);
          await driver.wait(async () => (await text(driver, "[data-testid=connection-clock]")) !== "00:00:00", WAIT_MS);
          await driver.wait(
            async () => (await driver.executeScript("return document.querySelector('[data-testid=world-map-canvas]')?.dataset.target")) === "HK",
            WAIT_MS,
            "the map did not mark the target",
          );
          // The graph draws the core's steady traffic: speeds from the back end's 1 Hz samples.
          await driver.wait(
            async () =>
              near(await kbPerSecond(driver, "[data-testid=traffic-download]"), TRAFFIC.down) &&
              near(await kbPerSecond(driver, "[data-testid=traffic-upload]"), TRAFFIC.up),
            WAIT_MS,
            "the graph never showed the core's rates",
          );
          await driver.wait(
            async () => {
              const ys = await downloadLine(driver);
              return ys.length > 0 && Math.min(...ys) < 45;
            },
            WAIT_MS,
            "the download line stayed flat",
          );
          await mapAtRest(driver);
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

          // The TUN switch: the helper service is installed through the elevation program, the core runs
          // under it with TUN on, and the switch follows the back end's event both ways.
          if (themeName === "dark") {
            await click(driver, "[data-testid=tab-advanced]");
            const tun = "[data-testid=tun-switch]";
            await driver.wait(async () => (await (await visible(driver, tun)).getAttribute("aria-checked")) === "false", WAIT_MS);
            // A dismissed elevation prompt: the switch stays off, the page says why, TUN stays off where it is stored.
            const modeFile = join(home.path, "pkexec-mode");
            writeFileSync(modeFile, "decline");
            await click(driver, tun);
            assert.equal(await text(driver, "[data-testid=tun-error]"), "The request for administrator rights was cancelled");
            assert.equal(await (await visible(driver, tun)).getAttribute("aria-checked"), "false");
            const settings = readFileSync(join(home.path, "config", "com.lumeth.Tessavorn", "settings.yaml"), "utf8");
            assert.match(settings, /^tun:\n(?:  .*\n)*?  enable: false$/m);
            writeFileSync(modeFile, "accept");
            await click(driver, tun);
            await driver.wait(async () => (await (await visible(driver, tun)).getAttribute("aria-checked")) === "true", WAIT_MS, "the switch never turned on");
            const install = `${join(road.install, "Tessavorn-service")} install\n`;
            assert.equal(readFileSync(road.elevations, "utf8"), install + install);
            assert.equal((await command(driver, "get_tun_status")), true);
            await driver.wait(async () => (await coreConfigs(home))?.tun?.enable === true, WAIT_MS, "the core does not run with TUN on");
            await saveScreenshot(driver, "dashboard-tun-on-dark.png");
            await click(driver, tun);
            await driver.wait(async () => (await (await visible(driver, tun)).getAttribute("aria-checked")) === "false", WAIT_MS, "the switch never turned off");
            await driver.wait(async () => (await coreConfigs(home))?.tun?.enable === false, WAIT_MS, "the core kept TUN on");
            await click(driver, "[data-testid=tab-countries]");
          }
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
            STANDIN_CORE_SELECT_DELAY_MS: String(SELECT_DELAY_MS),
            STANDIN_CORE_TRAFFIC: `${TRAFFIC.up * 1024},${TRAFFIC.down * 1024}`,
            ...road.env,
            LANG: "en_US.UTF-8",
            LANGUAGE: "en",
          },
        },
      );
    } finally {
      stopHelper(road);
      home.remove();
    }
  }
});

test("the fastest country connects to the fastest node and names it", { timeout: 180000 }, async () => {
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
        await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", "6"); localStorage.setItem("Tessavorn-language", "en");`);
        await driver.navigate().refresh();
        await signIn(driver);
        await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
        await click(driver, "[data-testid=test-delay]");
        await driver.wait(async () => (await text(driver, "[data-testid=fastest-delay]")) === "40ms", WAIT_MS, "no fastest node");

        // The group's first member is 香港 01 (120 ms); the fastest node is 香港 02 (40 ms).
        await click(driver, "[data-testid=fastest-row]");
        await waitState(driver, "connected");
        await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");
        const selected = coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path.startsWith("/proxies/"));
        assert.equal(selected.at(-1).body.name, "香港 02");
        assert.match(await text(driver, "[data-testid=connect-face-connected]"), /香港 02/);
        await saveScreenshot(driver, "dashboard-fastest-connected-dark.png");

        // The automatic target names the server it got too.
        await click(driver, "[data-testid=disconnect-button]");
        await waitState(driver, "disconnected");
        await click(driver, "[data-testid=connect-button]");
        await waitState(driver, "connected");
        const chosen = coreRequests(requestLog).filter((r) => r.method === "PUT" && r.path.startsWith("/proxies/")).at(-1).body.name;
        assert.equal(chosen, "香港 01");
        assert.match(await text(driver, "[data-testid=connect-face-connected]"), /香港 01/);
      },
      {
        home,
        env: { ...clientEnv(store), STANDIN_CORE_REQUEST_LOG: requestLog, STANDIN_CORE_DELAYS: delays },
      },
    );
  } finally {
    home.remove();
  }
});

// The client on the stand-in panel, with the file-backed proxy store and no desktop of its own.
function clientEnv(store) {
  return {
    TESSAVORN_TEST_OSS_LINK: panel.link,
    TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
    TESSAVORN_PROXY_STORE: store,
    TESSAVORN_PROXY_DESKTOPS: "none",
    LANG: "en_US.UTF-8",
    LANGUAGE: "en",
  };
}

// The stand-in cores that run on this home.
function coresOf(home) {
  return readdirSync("/proc")
    .filter((p) => /^\d+$/.test(p))
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "mihomo" && readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(home.path);
      } catch {
        return false;
      }
    })
    .map(Number);
}

test("a core that stops while connected disconnects, puts the desktop back and says why until the next connect", { timeout: 240000 }, async () => {
  for (const [themeIndex, language, title, name] of [
    ["6", "en", "Disconnected: the proxy core stopped", "dark-en"],
    ["10", "zh-CN", "已断开：代理核心已停止", "light-zh"],
  ]) {
    const home = makeHome();
    const store = join(home.path, "proxy-store.txt");
    try {
      await withClient(
        async (driver) => {
          await signInWith(driver, themeIndex, language);
          await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
          await click(driver, "[data-testid=connect-button]");
          await waitState(driver, "connected");
          await driver.wait(() => proxyOn(store), WAIT_MS, "the system proxy was not set");

          const cores = coresOf(home);
          assert.equal(cores.length, 1);
          process.kill(cores[0], "SIGKILL");
          await waitState(driver, "disconnected");
          // The card says it, and goes on saying it: not a toast that leaves by itself.
          await animationsDone(driver, "[data-testid=connect-notice][data-kind=core_exited]");
          assert.equal(await text(driver, "[data-testid=connect-notice-title]"), title);
          await driver.wait(() => !proxyOn(store), WAIT_MS, "the desktop stayed on the dead core");
          assert.equal((await command(driver, "get_core_status"))?.running, false);
          await saveScreenshot(driver, `dashboard-core-stopped-${name}.png`);
          // On the card, which has no timer of its own, not in a toast that leaves by itself; Connect takes it away.
          assert.equal(await count(driver, "[data-testid=toast]"), 0);
          await click(driver, "[data-testid=connect-button]");
          await waitState(driver, "connected");
          assert.equal(await count(driver, "[data-testid=connect-notice]"), 0);
        },
        {
          home,
          env: clientEnv(store),
        },
      );
    } finally {
      home.remove();
    }
  }
});

// A program of the test's own that listens on a loopback port: "another program" holding the port.
async function holdPort() {
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return { port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

test("a controller port another program holds: the card says so, in English and in Chinese, at 0.75 and 0.5", { timeout: 480000 }, async () => {
  const held = await holdPort();
  await panel.setState({ subscription: { status: 200, body: subscription(await freePort(), held.port) } });
  try {
    for (const [themeIndex, language, themeName, started, failed, portText] of [
      ["6", "en", "dark", "The proxy core did not start", "Could not connect", `Port ${held.port} (external-controller) is already in use by another program`],
      ["10", "zh-CN", "light", "代理核心未能启动", "连接失败", `端口 ${held.port}（external-controller）已被其他程序占用`],
    ]) {
      const home = makeHome();
      const store = join(home.path, "proxy-store.txt");
      try {
        await withClient(
          async (driver) => {
            await signInWith(driver, themeIndex, language);
            // The start at page open already failed, and the card says why.
            await animationsDone(driver, "[data-testid=connect-notice][data-kind=core_start_failed]");
            assert.equal(await text(driver, "[data-testid=connect-notice-title]"), started);
            assert.ok((await text(driver, "[data-testid=connect-notice-text]")).includes(portText), "the start's failure names the port");
            for (const scale of [0.75, 0.5]) {
              await atScale(driver, scale);
              await visible(driver, "[data-testid=connect-button]");
              await click(driver, "[data-testid=connect-button]");
              await animationsDone(driver, "[data-testid=connect-notice][data-kind=connect_failed]");
              assert.equal(await state(driver), "disconnected");
              assert.equal(await text(driver, "[data-testid=connect-notice-title]"), failed);
              const said = await text(driver, "[data-testid=connect-notice-text]");
              assert.ok(said.includes(portText), `the card says: ${said}`);
              // The whole text is inside the card.
              const inside = await driver.executeScript(
                `const card = document.querySelector("[data-testid=connect-panel]").getBoundingClientRect();
                 const r = document.querySelector("[data-testid=connect-notice]").getBoundingClientRect();
                 const t = document.querySelector("[data-testid=connect-notice-text]");
                 return r.left >= card.left && r.right <= card.right && r.bottom <= card.bottom && t.scrollWidth <= t.clientWidth + 1;`,
              );
              assert.ok(inside, "the notice runs out of the card");
              await saveScreenshot(driver, `dashboard-port-taken-${language}-${themeName}-${scale}.png`);
            }
            assert.equal(proxyOn(store), false);
            assert.equal((await command(driver, "get_core_status"))?.running, false);
            // Closed, it stays closed until something new goes wrong.
            await click(driver, "[data-testid=connect-notice] button");
            assert.equal(await count(driver, "[data-testid=connect-notice]"), 0);
          },
          { home, env: clientEnv(store) },
        );
      } finally {
        home.remove();
      }
    }
  } finally {
    await held.close();
    await panel.setState({ subscription: { status: 200, body: subscription(mixedPort, await freePort()) } });
  }
});

test("a delay test the core's end cuts short is told so, and runs again once the core is back", { timeout: 300000 }, async () => {
  for (const [themeIndex, language, themeName, cutText] of [
    ["6", "en", "dark", "The latency test was cut short: the core was stopped or restarted during the test"],
    ["10", "zh-CN", "light", "延迟测试被中断：测试期间核心已停止或重启"],
  ]) {
    const home = makeHome();
    const store = join(home.path, "proxy-store.txt");
    const requestLog = join(home.path, "core-requests.jsonl");
    const delays = join(home.path, "delays.json");
    // One node answers late: a test is under way for as long, with the other nodes' answers in the log already.
    writeFileSync(delays, JSON.stringify({ ...Object.fromEntries(NODES), "香港 01": 4500 }));
    const delayAnswers = () => coreRequests(requestLog).filter((r) => r.path.includes("/delay")).length;
    try {
      await withClient(
        async (driver) => {
          await signInWith(driver, themeIndex, language);
          await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
          // The first test, made as the nodes came, has answered.
          await driver.wait(async () => (await text(driver, "[data-testid=fastest-delay]")) === "40ms", WAIT_MS, "no first delays");
          const before = delayAnswers();
          await click(driver, "[data-testid=test-delay]");
          await driver.wait(() => delayAnswers() >= before + NODES.length - 1, WAIT_MS, "the test did not start");
          const cores = coresOf(home);
          assert.equal(cores.length, 1);
          process.kill(cores[0], "SIGKILL");

          await animationsDone(driver, "[data-testid=delay-test-cut]");
          assert.match(await text(driver, "[data-testid=delay-test-cut]"), new RegExp(cutText));
          // The delays of the last whole test stay: not every node failed.
          assert.equal(await text(driver, "[data-testid=fastest-delay]"), "40ms");
          await saveScreenshot(driver, `dashboard-delay-test-cut-${language}-${themeName}.png`);

          // Connect starts the core again; the test runs again by itself, and its answer replaces the word.
          const answered = delayAnswers();
          await click(driver, "[data-testid=connect-button]");
          await waitState(driver, "connected");
          await driver.wait(() => delayAnswers() >= answered + NODES.length, WAIT_MS, "no test once the core was back");
          await driver.wait(async () => (await count(driver, "[data-testid=delay-test-cut]")) === 0, WAIT_MS, "the word stayed");
          assert.equal(await text(driver, "[data-testid=fastest-delay]"), "40ms");
        },
        { home, env: { ...clientEnv(store), STANDIN_CORE_REQUEST_LOG: requestLog, STANDIN_CORE_DELAYS: delays } },
      );
    } finally {
      home.remove();
    }
  }
});

test("the TUN switch's declined elevation is said in the page's language, at 0.75 and 0.5, dark and light", { timeout: 300000 }, async () => {
  const home = makeHome();
  const road = helperRoad(home);
  try {
    writeFileSync(join(home.path, "pkexec-mode"), "decline");
    await withClient(
      async (driver) => {
        await signInWith(driver, "6", "en");
        await visible(driver, "[data-testid=dashboard]");
        const reply = await driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           window.webkit.messageHandlers.ipc.postMessage({cmd: "enable_tun_mode", args: {}}).then(() => done("granted"), (e) => done(String(e && e.message || e)));`,
        );
        assert.equal(reply, "Permission denied: E2001: Permission denied");
        // The switch itself asks through its own command, whose declined prompt the back end names otherwise.
        for (const [themeIndex, language, themeName, scale, said] of [
          ["6", "en", "dark", 0.75, "The request for administrator rights was cancelled"],
          ["10", "zh-CN", "light", 0.5, "用户取消了权限提升请求"],
          ["10", "en", "light", 0.5, "The request for administrator rights was cancelled"],
          ["6", "zh-CN", "dark", 0.75, "用户取消了权限提升请求"],
        ]) {
          await inLook(driver, themeIndex, language, scale);
          await driver.wait(() => driver.executeScript("return document.documentElement.dataset.windowScaled === 'true'"), WAIT_MS, "the page never scaled its window");
          await click(driver, "[data-testid=tab-advanced]");
          const tun = "[data-testid=tun-switch]";
          await driver.wait(async () => (await (await visible(driver, tun)).getAttribute("aria-checked")) === "false", WAIT_MS);
          await click(driver, tun);
          assert.equal(await text(driver, "[data-testid=tun-error]"), said);
          assert.equal(await (await visible(driver, tun)).getAttribute("aria-checked"), "false");
          await animationsDone(driver, "[data-testid=tun-error]");
          await saveScreenshot(driver, `dashboard-tun-declined-${language}-${themeName}-${scale}.png`);
        }
      },
      { home, env: { ...clientEnv(join(home.path, "proxy-store.txt")), ...road.env } },
    );
  } finally {
    stopHelper(road);
    home.remove();
  }
});
