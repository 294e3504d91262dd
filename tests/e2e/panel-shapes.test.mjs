// The real window against the stand-in panel answering as a deployed panel does: a sign-in refused for its
// fields shows the panel's words, a card charged at checkout is a payment made, and the 403 of a dead sign-in
// ends the session within one refresh period.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { makeHome, withClient } from "./harness.mjs";
import { WAIT_MS, click, openShop, signIn, text, visible } from "./page.mjs";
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
        // An address the page takes and the panel refuses: its own words, not "The given data was invalid.".
        const email = await visible(driver, "#login-email");
        await email.sendKeys("user@localhost");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        await (await visible(driver, "#login-password")).sendKeys("correct horse");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        await driver.wait(async () => (await text(driver, "[data-testid=auth-error]")).includes("邮箱格式不正确"), WAIT_MS);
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
