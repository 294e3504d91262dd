// The real window against the stand-in panel answering as a deployed panel does: a sign-in refused for its
// fields shows the panel's reason, a card charged at checkout is a payment made, the 403 of a dead sign-in ends
// the session within one refresh period, and at once on the shop's calls; the panel's messages come in the page's
// language, its words for an address already registered too.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { atScale, makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, click, command, gone, openShop, settled, signIn, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";
// The user refresh asks the panel every 60 s.
const REFRESH_PERIOD_MS = 60000;

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

const overlayStep = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=payment-overlay]')?.dataset.step");

test("a deployed panel's field errors, card charges and dead sign-ins", { timeout: 300000 }, async () => {
  await panel.setState({
    shapes: { expired_status: 403, field_errors: true },
    // Method 1 is a card that the panel charges at checkout.
    shop: { orders: [], checkout: { 1: { type: 2, data: true } } },
  });
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "en")`);
        await driver.navigate().refresh();
        await visible(driver, "[data-testid=login-view]");
        // An address the page takes and the panel refuses: its reason in the page's language, not "The given data
        // was invalid.".
        const email = await visible(driver, "#login-email");
        await email.sendKeys("user@localhost");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        await (await visible(driver, "#login-password")).sendKeys("correct horse");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        await driver.wait(
          async () => (await text(driver, "[data-testid=auth-error]")).includes("This is not a valid e-mail address"),
          WAIT_MS,
        );
        assert.doesNotMatch(await text(driver, "[data-testid=auth-error]"), /given data/);

        await driver.navigate().refresh();
        await signIn(driver);

        // The card is charged as the order is checked out: the success step, confirmed by the order poll.
        await openShop(driver);
        await click(driver, '[data-testid=plan-card][data-plan-id="1"]');
        await click(driver, "[data-testid=buy-now]");
        await driver.wait(async () => (await overlayStep(driver)) === "payment", WAIT_MS, "no payment step");
        await click(driver, '[data-testid=payment-method][data-method-id="1"]');
        await click(driver, "[data-testid=confirm-payment]");
        await visible(driver, "[data-testid=order-success]");
        const tradeNo = (await (await fetch(`${panel.base}/__standin/state`)).json()).shop.orders.at(-1).trade_no;
        await driver.wait(
          async () => {
            const toasts = await driver.executeScript(
              "return [...document.querySelectorAll('[data-testid=toast]')].map((e) => e.innerText).join('\\n')",
            );
            assert.doesNotMatch(toasts, /Checkout failed/);
            return toasts.includes(`Order ${tradeNo} has been paid`);
          },
          WAIT_MS,
          "the payment was not confirmed",
        );
        await click(driver, "[data-testid=order-done]");

        // The panel stops accepting the sign-in and answers 403: the next user refresh ends the session.
        await panel.setState({ account: { auth_data: "Bearer another-session" } });
        await visible(driver, "[data-testid=login-view]", REFRESH_PERIOD_MS + WAIT_MS);
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    home.remove();
  }
});

const CHINESE = /[\u3400-\u9fff]/;

async function wrongPassword(driver, language) {
  await driver.executeScript(`localStorage.setItem("Tessavorn-language", arguments[0])`, language);
  await driver.navigate().refresh();
  const asked = (await panel.requests("/passport/auth/login")).length;
  await signIn(driver, "not the password");
  await driver.wait(async () => (await panel.requests("/passport/auth/login")).length > asked, WAIT_MS, "no sign-in sent");
  await visible(driver, "[data-testid=auth-error]");
  return { said: await text(driver, "[data-testid=auth-error]"), request: (await panel.requests("/passport/auth/login")).at(-1) };
}

const waitForStep = (driver, step) =>
  driver.wait(async () => (await overlayStep(driver)) === step, WAIT_MS, `no ${step} step`);

test("the panel answers in the page's language, and a dead sign-in on the shop's calls ends the session at once", { timeout: 300000 }, async () => {
  await panel.setState({
    shapes: { expired_status: 403, field_errors: false, languages: true },
    account: { auth_data: "Bearer standin-auth-1" },
    shop: { orders: [], checkout: null },
  });
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");

        // English asks for English, every other non-Chinese language too; Chinese asks for Chinese. The sign-in
        // keeps its Accept-Language.
        for (const [language, header, shown, shot] of [
          ["en", "en-US", "Wrong e-mail or password", "sign-in-panel-refusal-en.png"],
          ["de", "en-US", "E-Mail oder Passwort falsch", null],
          ["zh-CN", "zh-CN", "邮箱或密码错误", "sign-in-panel-refusal-zh.png"],
        ]) {
          const { said, request } = await wrongPassword(driver, language);
          assert.equal(request.headers["content-language"], header, language);
          assert.equal(request.headers["accept-language"], "zh-CN,zh;q=0.9");
          assert.equal(said, shown, language);
          if (language !== "zh-CN") assert.doesNotMatch(said, CHINESE);
          if (shot) await saveScreenshot(driver, shot);
        }
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "en")`);
        await driver.navigate().refresh();

        // The panel stops taking the sign-in while an order is made: the session ends there and then, well
        // within the user refresh's period, and the sign-in is gone.
        const expire = () => panel.setState({ account: { auth_data: "Bearer another-session" } });
        const revive = () => panel.setState({ account: { auth_data: "Bearer standin-auth-1" } });
        const endsAtOnce = async (what) => {
          const started = Date.now();
          await visible(driver, "[data-testid=login-view]");
          assert.ok(Date.now() - started < REFRESH_PERIOD_MS / 2, `${what}: the session ended only with the refresh`);
          assert.equal(await command(driver, "has_credentials"), false, what);
        };

        await signIn(driver);
        await openShop(driver);
        await click(driver, '[data-testid=plan-card][data-plan-id="1"]');
        await expire();
        await click(driver, "[data-testid=buy-now]");
        await endsAtOnce("save_order");
        assert.equal((await panel.requests("/user/order/save")).at(-1) !== undefined, true);

        // The order poll of a payment under way ends the session at its next check.
        await revive();
        await signIn(driver);
        await openShop(driver);
        await click(driver, '[data-testid=plan-card][data-plan-id="1"]');
        await click(driver, "[data-testid=buy-now]");
        await waitForStep(driver, "payment");
        await click(driver, '[data-testid=payment-method][data-method-id="1"]');
        await click(driver, "[data-testid=confirm-payment]");
        await waitForStep(driver, "checkout");
        await command(driver, "close_browser").catch(() => {});
        await expire();
        const checks = (await panel.requests("/user/order/detail")).length;
        await endsAtOnce("get_order_detail");
        assert.ok((await panel.requests("/user/order/detail")).length > checks);
        await saveScreenshot(driver, "session-ended-by-order-check-en.png");
        await revive();
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    home.remove();
  }
});

test("a user who never bought a plan is told so, not that the plan never expires", { timeout: 200000 }, async () => {
  // The panel's shape for such a user: expired_at 0, no plan, no traffic.
  await panel.setState({
    shapes: { expired_status: 403, field_errors: false, languages: false },
    account: { auth_data: "Bearer standin-auth-1" },
    user: { subscribe: { plan_id: null, expired_at: 0, transfer_enable: 0 }, info: { plan_id: null, expired_at: 0, transfer_enable: 0 } },
  });
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        for (const [language, noPlan, never, shot] of [
          ["en", "Expires: No plan", "Never expires", "settings-no-plan-en.png"],
          ["zh-CN", "到期: 暂无套餐", "永不过期", "settings-no-plan-zh.png"],
        ]) {
          await driver.executeScript(`localStorage.setItem("Tessavorn-language", arguments[0])`, language);
          await driver.navigate().refresh();
          // The first time the sign-in view, after that the stored session's dashboard.
          await visible(driver, "[data-testid=login-view], [data-testid=dashboard]");
          if (await driver.executeScript("return !!document.querySelector('[data-testid=login-view]')")) await signIn(driver);
          await visible(driver, "[data-testid=dashboard]");
          await click(driver, "[data-testid=menu-settings]");
          await visible(driver, "[data-testid=settings-traffic]");
          const shown = await text(driver, "[data-testid=settings-traffic]");
          assert.ok(shown.includes(noPlan), shown);
          assert.ok(!shown.includes(never), shown);
          await settled(driver, "[data-testid=settings-panel]");
          await saveScreenshot(driver, shot);
        }
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    home.remove();
  }
});

// The panel's words for an address it has already ("邮箱已在系统中存在") in the page's language, light and dark, at
// the smaller scales.
test("an address already registered is told in the page's language", { timeout: 300000 }, async () => {
  await panel.setState({
    shapes: { expired_status: 401, field_errors: false, languages: false },
    account: { email: "taken@gmail.com", password: "correct horse", auth_data: "Bearer standin-auth-1" },
  });
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        for (const [theme, language, scale, shown, shot] of [
          ["6", "en", 0.75, "This e-mail address is already registered", "register-taken-dark-en-075.png"],
          ["10", "zh-CN", 0.75, "该邮箱已被注册", "register-taken-light-zh-075.png"],
          ["10", "en", 0.5, "This e-mail address is already registered", "register-taken-light-en-050.png"],
          ["6", "zh-CN", 0.5, "该邮箱已被注册", "register-taken-dark-zh-050.png"],
        ]) {
          await driver.executeScript(
            `localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", arguments[1]);`,
            theme,
            language,
          );
          await atScale(driver, scale);
          await gone(driver, "[data-testid=auth-waiting]");
          await click(driver, "[data-testid=login-view] p.mt-8 button");
          await (await visible(driver, "#register-email")).sendKeys("taken");
          await click(driver, "[data-testid=register-view] button[type=submit]");
          await click(driver, "[data-testid=send-code]");
          await (await visible(driver, "#register-code")).sendKeys("123456");
          await click(driver, "[data-testid=register-view] button[type=submit]");
          await (await visible(driver, "#register-password")).sendKeys("a new password");
          const asked = (await panel.requests("/passport/auth/register")).length;
          await click(driver, "[data-testid=register-view] button[type=submit]");
          await driver.wait(async () => (await panel.requests("/passport/auth/register")).length > asked, WAIT_MS, "no registration sent");
          await driver.wait(async () => (await text(driver, "[data-testid=auth-error]")) === shown, WAIT_MS, `not told: ${shown}`);
          if (language === "en") assert.doesNotMatch(await text(driver, "[data-testid=auth-error]"), CHINESE);
          await saveScreenshot(driver, shot);
        }
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    await panel.setState({ account: { email: "user@example.com", password: "correct horse" } });
    home.remove();
  }
});
