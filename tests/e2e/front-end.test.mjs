// The page a user first meets, in the real window against the real back end and the stand-in panel.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { until } from "selenium-webdriver";
import { makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { click, count, gone, readClipboard, settled, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const WAIT_MS = 20000;
const PAGE = "app://main/index.html";

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

const env = (extra = {}) => ({ TESSAVORN_TEST_OSS_LINK: panel.link, LANG: "en_US.UTF-8", LANGUAGE: "en", ...extra });


async function enabled(driver, css) {
  const element = await visible(driver, css);
  await driver.wait(until.elementIsEnabled(element), WAIT_MS);
  return element;
}

// The signed-in account shows in the settings view, opened from the side menu.
async function accountEmail(driver) {
  await click(driver, "[data-testid=menu-settings]");
  return text(driver, "[data-testid=dashboard-email]");
}

// Calls a back-end command through the page's own bridge.
async function command(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]})
       .then((v) => done({ok: v}), (e) => done({error: String(e && e.message || e)}));`,
    cmd,
    args,
  );
}

async function signIn(driver, password) {
  const email = await visible(driver, "#login-email");
  await email.clear();
  await email.sendKeys("user@example.com");
  await click(driver, "[data-testid=login-view] button[type=submit]");
  const field = await visible(driver, "#login-password");
  await field.clear();
  await field.sendKeys(password);
  await click(driver, "[data-testid=login-view] button[type=submit]");
}

async function setPrefs(driver, prefs) {
  await driver.executeScript(
    `for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`,
    prefs,
  );
  await driver.navigate().refresh();
}

test("sign-in in the system language, a wrong and a right password, a stored session, and its expiry", { timeout: 180000 }, async () => {
  const home = makeHome();
  try {
    await panel.setState({
      notices: [
        { id: 1, title: "普通通知", content: "plain", show: true, created_at: 1 },
        {
          id: 42,
          title: "【重要】维护通知",
          content:
            '<p>Planned <b>maintenance</b>.</p><script>window.__pwned = 1</script>' +
            '<img src="x" onerror="window.__pwned = 2"><a href="javascript:window.__pwned = 3">click</a>' +
            '<iframe src="https://example.com/"></iframe><a href="https://example.com/status">status</a>',
          show: true,
          created_at: 2,
        },
      ],
    });
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        assert.equal(await text(driver, "[data-testid=auth-title]"), "Willkommen zurück");
        await gone(driver, "[data-testid=auth-waiting]");
        await signIn(driver, "wrong horse");
        // The panel answers in Chinese; the page words the refusal in its own language.
        assert.equal(await text(driver, "[data-testid=auth-error]"), "E-Mail oder Passwort falsch");

        const field = await visible(driver, "#login-password");
        await field.clear();
        await field.sendKeys("correct horse");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        assert.equal(await accountEmail(driver), "user@example.com");

        // The important notice shows once, sanitised: no script ran, no frame, no handler.
        const notice = await visible(driver, "[data-testid=notice-html]");
        const html = await notice.getAttribute("innerHTML");
        assert.match(html, /<b>maintenance<\/b>/);
        assert.doesNotMatch(html, /script|iframe|onerror|javascript:/i);
        assert.equal(await driver.executeScript("return window.__pwned === undefined"), true);
        await saveScreenshot(driver, "root-notice-dark.png");
        await click(driver, "[data-testid=notice-dialog] .justify-end button");
        await gone(driver, "[data-testid=notice-dialog]");
      },
      { home, env: env({ LANG: "de_DE.UTF-8", LANGUAGE: "de" }) },
    );

    const noticeFetches = (await panel.requests("/user/notice/fetch")).length;
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        // The stored credentials skip the sign-in view.
        assert.equal(await accountEmail(driver), "user@example.com");
        assert.equal(await count(driver, "[data-testid=login-view]"), 0);
        // Within 12 hours the notice stays away: the notices were fetched and nothing shows.
        await driver.wait(async () => (await panel.requests("/user/notice/fetch")).length > noticeFetches, WAIT_MS);
        await driver.executeAsyncScript("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
        assert.equal(await count(driver, "[data-testid=notice-dialog]"), 0);
        // The panel ends the session: the next user request answers 401 and the page returns to sign-in.
        await panel.setState({ account: { auth_data: "Bearer rotated" } });
        await command(driver, "invalidate_cache", { key: "all" });
        const reply = await command(driver, "get_user_info");
        assert.ok(reply.error, "get_user_info should fail after the session ended");
        await visible(driver, "[data-testid=login-view]");
      },
      { home, env: env() },
    );
  } finally {
    await panel.setState({ account: { auth_data: "Bearer standin-auth-1" }, notices: [] });
    home.remove();
  }
});

test("registration with an e-mail code against the stand-in panel", { timeout: 120000 }, async () => {
  await withClient(
    async (driver) => {
      await driver.get(PAGE);
      await gone(driver, "[data-testid=auth-waiting]");
      await click(driver, "[data-testid=login-view] p.mt-8 button");
      await visible(driver, "[data-testid=register-view]");
      assert.equal(await text(driver, "[data-testid=auth-title]"), "Create Account");
      await saveScreenshot(driver, "register-dark-auto.png");

      // The panel allows two domains: the user types a name and picks one.
      const name = await visible(driver, "#register-email");
      await name.sendKeys("new@user");
      assert.equal(await name.getAttribute("value"), "newuser");
      await click(driver, "[data-testid=register-view] button[type=submit]");
      assert.equal(await text(driver, "[data-testid=address-chip] .truncate"), "newuser@gmail.com");

      await click(driver, "[data-testid=send-code]");
      const send = await visible(driver, "[data-testid=send-code]");
      await driver.wait(async () => /^\d+s$/.test(await send.getText()), WAIT_MS, "no countdown");
      assert.equal(await send.isEnabled(), false);
      const sent = await panel.requests("/passport/comm/sendEmailVerify");
      assert.equal(JSON.parse(sent.at(-1).body).email, "newuser@gmail.com");

      await (await visible(driver, "#register-code")).sendKeys("1234567");
      assert.equal(await (await visible(driver, "#register-code")).getAttribute("value"), "123456");
      await click(driver, "[data-testid=register-view] button[type=submit]");
      await (await visible(driver, "#register-password")).sendKeys("a new password");
      await saveScreenshot(driver, "register-password-dark-auto.png");
      await click(driver, "[data-testid=register-view] button[type=submit]");
      assert.equal(await accountEmail(driver), "newuser@gmail.com");
      const registered = await panel.requests("/passport/auth/register");
      const body = JSON.parse(registered.at(-1).body);
      assert.equal(body.email_code, "123456");
      assert.equal(body.invite_code ?? null, null);
    },
    { env: env() },
  );
  await panel.setState({ account: { email: "user@example.com", password: "correct horse" } });
});

test("language and theme persist across a restart; screens at two scales in a dark and a light theme", { timeout: 240000 }, async () => {
  const home = makeHome();
  try {
    for (const [theme, themeName] of [["6", "dark"], ["10", "light"]]) {
      for (const [scale, scaleName] of [[null, "auto"], ['{"scale":1,"isAuto":false}', "100"]]) {
        await withClient(
          async (driver) => {
            await driver.get(PAGE);
            await visible(driver, "[data-testid=login-view]");
            const prefs = { "Tessavorn-theme-index": theme, "Tessavorn-language": "en" };
            if (scale) prefs["ui-scale-preference"] = scale;
            else await driver.executeScript(`localStorage.removeItem("ui-scale-preference")`);
            await setPrefs(driver, prefs);
            await visible(driver, "[data-testid=login-view]");
            await gone(driver, "[data-testid=auth-waiting]");
            assert.equal(await driver.executeScript("return document.body.className"), `theme-${themeName}`);
            await settled(driver, "[data-testid=login-view]");
            await saveScreenshot(driver, `sign-in-${themeName}-${scaleName}.png`);
            await click(driver, "[data-testid=login-view] p.mt-8 button");
            await settled(driver, "[data-testid=register-view]");
            await saveScreenshot(driver, `register-${themeName}-${scaleName}.png`);
            await click(driver, "[data-testid=register-view] p.mt-8 button");
            await signIn(driver, "correct horse");
            await settled(driver, "[data-testid=dashboard]");
            await saveScreenshot(driver, `root-${themeName}-${scaleName}.png`);
            await click(driver, "[data-testid=menu-settings]");
            await click(driver, "[data-testid=logout]");
            await visible(driver, "[data-testid=login-view]");
          },
          { home, env: env() },
        );
      }
    }

    // A French light page, chosen once, comes back after a restart.
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        await setPrefs(driver, { "Tessavorn-theme-index": "10", "Tessavorn-language": "fr" });
        await visible(driver, "[data-testid=login-view]");
        assert.equal(await text(driver, "[data-testid=auth-title]"), "Bon retour");
      },
      { home, env: env() },
    );
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        assert.equal(await text(driver, "[data-testid=auth-title]"), "Bon retour");
        assert.equal(await driver.executeScript("return document.body.className"), "theme-light");
        const background = await driver.executeScript(
          `return document.documentElement.style.getPropertyValue("--background")`,
        );
        assert.equal(background, "220 12% 96%");
      },
      { home, env: env() },
    );
  } finally {
    home.remove();
  }
});

test("a remote configuration that never arrives: loading, then the failure with a way to try again", { timeout: 120000 }, async () => {
  await panel.script({ path: "/oss/config", fail: "hang" });
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        assert.equal(await text(driver, "[data-testid=view-loading] p"), "Loading...");
        assert.equal(await count(driver, "#login-email"), 0);
        // The storage link times out: the start-up failure is shown with a way to try again.
        assert.notEqual(await text(driver, "[data-testid=init-error-text]"), "");
        await saveScreenshot(driver, "init-error-dark.png");
        await panel.script({ path: "/oss/config", body: { domain: ["{{base}}"] }, body_base64: true, content_type: "text/plain" });
        // The failure screen keeps the window's own title strip, so the window can still be closed and moved.
        assert.equal(await count(driver, "[data-testid=view-init-error] [data-testid=window-title-bar] button[title=Close]"), 1);
        await click(driver, "[data-testid=init-retry]");
        await visible(driver, "[data-testid=login-view]");
        await gone(driver, "[data-testid=auth-waiting]");
      },
      { env: env() },
    );
  } finally {
    await panel.script({ path: "/oss/config", body: { domain: ["{{base}}"] }, body_base64: true, content_type: "text/plain" });
  }
});

test("the start-up failure copies the recent log through the shell's clipboard", { timeout: 120000 }, async () => {
  await panel.script({ path: "/oss/config", fail: "close" });
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=view-init-error]");
        // A plain click after the log was read: the web view's own clipboard would refuse the copy here.
        await click(driver, "[data-testid=copy-logs]");
        await driver.wait(async () => (await text(driver, "[data-testid=copy-logs]")) === "Copied", WAIT_MS, "the copy did not finish");
        assert.equal(await count(driver, "[data-testid=copy-logs]"), 1);
        const pasted = await readClipboard(driver);
        const lines = pasted.split("\n").filter(Boolean);
        assert.ok(lines.length > 0, "the clipboard is empty");
        const log = (await command(driver, "copy_recent_logs", { maxLines: 400 })).ok;
        for (const line of lines) assert.ok(log.includes(line), `not a line of the log: ${line}`);
        // Under the code, the cause the back end logged with it; a retry that fails again says so.
        const cause = await text(driver, "[data-testid=init-error-cause]");
        assert.ok(cause !== "" && log.includes(`OSS init failed: ${cause}`), `the cause shown: ${cause}`);
        assert.doesNotMatch(cause, /"target"|line_number/, "the log record's message alone");
        assert.equal(await count(driver, "[data-testid=init-retry-failed]"), 0);
        await click(driver, "[data-testid=init-retry]");
        await visible(driver, "[data-testid=init-retry-failed]");
        await saveScreenshot(driver, "init-error-copied-dark.png");
        // A second retry that takes its time: while its spinner turns, the first one's failure is not its answer.
        await panel.script({ path: "/oss/config", fail: "close", delay_ms: 3000 });
        await click(driver, "[data-testid=init-retry]");
        await driver.wait(
          () => driver.executeScript("return document.querySelector('[data-testid=init-retry]')?.disabled === true"),
          WAIT_MS,
          "the retry never ran",
        );
        assert.equal(await count(driver, "[data-testid=init-retry-failed]"), 0);
        await saveScreenshot(driver, "init-error-retrying-dark.png");
        await visible(driver, "[data-testid=init-retry-failed]");
      },
      { env: env() },
    );
  } finally {
    await panel.script({ path: "/oss/config", body: { domain: ["{{base}}"] }, body_base64: true, content_type: "text/plain" });
  }
});
