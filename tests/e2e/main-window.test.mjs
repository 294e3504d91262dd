// The real client opens its page from the embedded assets and talks to the back end through the bridge.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { By, until } from "selenium-webdriver";
import { makeHome, saveScreenshot, withClient } from "./harness.mjs";

test("main window shows the product name and answers commands through the bridge", { timeout: 60000 }, async () => {
  await withClient(async (driver) => {
    await driver.get("app://main/index.html");

    await driver.wait(until.elementLocated(By.css("[data-testid=login-view], [data-testid=view-init-error]")), 20000);
    assert.equal(await driver.getTitle(), "Tessavorn");
    assert.equal(await driver.getCurrentUrl(), "app://main/index.html");
    const version = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.ipc.postMessage({cmd: "get_version", args: {}}).then(done, (e) => done(String(e)));
    `);
    assert.equal(version, "1.0.0");
    // Asked for its outcome alone, a command answers null on success and still fails as it would.
    const outcomes = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = window.webkit.messageHandlers.ipc;
      Promise.all([
        ipc.postMessage({cmd: "get_version", args: {}, outcomeOnly: true}),
        ipc.postMessage({cmd: "no_such_command", args: {}, outcomeOnly: true}).then(() => "resolved", () => "rejected"),
      ]).then(done, (e) => done(String(e)));
    `);
    assert.deepEqual(outcomes, [null, "rejected"]);
    // Asked again with `reuse`, a reply the same as the kept one is that very value.
    const reused = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ask = () => window.webkit.messageHandlers.ipc.postMessage({cmd: "get_settings", args: {}, reuse: true});
      ask().then((first) => ask().then((second) => done([typeof first, first === second]))).catch((e) => done(String(e)));
    `);
    assert.deepEqual(reused, ["object", true]);

    await saveScreenshot(driver, "main-window.png");
  });
});

test("a file missing from the asset table answers 404 to fetch", { timeout: 30000 }, async () => {
  await withClient(async (driver) => {
    await driver.get("app://main/index.html");
    const statuses = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.all(["/index.html", "/app-icon.png", "/no-such-file.js"].map((p) =>
        fetch(p).then((r) => [p, r.status, r.headers.get("content-type")])))
        .then(done, (e) => done(String(e)));
    `);
    assert.deepEqual(statuses, [
      ["/index.html", 200, "text/html"],
      ["/app-icon.png", 200, "image/png"],
      ["/no-such-file.js", 404, statuses[2][2]],
    ]);
  });
});

test("a settings file with a mistake is kept on disk and the page says where", { timeout: 90000 }, async () => {
  const cases = [
    { lang: "en_US.UTF-8", shot: "settings-file-kept-en.png", title: "Your settings file could not be read" },
    { lang: "zh_CN.UTF-8", shot: "settings-file-kept-zh.png", title: "无法读取您的设置文件" },
  ];
  for (const { lang, shot, title } of cases) {
    const home = makeHome();
    try {
      const dir = join(home.path, "config", "com.lumeth.Tessavorn");
      mkdirSync(dir, { recursive: true, mode: 0o700 });
      const mine = "general:\n  language: en\nproxy:\n  mixed_port 7001\n";  // the colon is missing
      writeFileSync(join(dir, "settings.yaml"), mine, { mode: 0o600 });
      await withClient(
        async (driver) => {
          await driver.get("app://main/index.html");
          const toast = await driver.wait(until.elementLocated(By.css("[data-testid=toast]")), 20000);
          const kept = readdirSync(dir).filter((name) => name.startsWith("settings.yaml.broken-"));
          assert.equal(kept.length, 1);
          assert.equal(readFileSync(join(dir, kept[0]), "utf8"), mine);
          const shown = await toast.getText();
          assert.ok(shown.includes(title), shown);
          assert.ok(shown.includes(join(dir, kept[0])), shown);
          await saveScreenshot(driver, shot);
        },
        { home, env: { LANG: lang, LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "" } },
      );
    } finally {
      home.remove();
    }
  }
});
