// The shop in the real window against the stand-in panel: buying with a coupon paid by QR code, paying through
// a payment page, an order with nothing to pay and gift cards of each type, in a dark and a light theme.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { atScale, makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, animationsDone, click, command, count, fill, gone, openShop, settled, signInViewIn, sizeWindowUntil, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";
import { textsUnderToasts } from "./toastWatch.mjs";

const PAGE = "app://main/index.html";

// A plan as the panel lists it; prices in cents, null when the period is not sold.
function plan(id, name, fields) {
  return {
    id, group_id: 1, transfer_enable: 100, name, speed_limit: null, device_limit: null, show: 1, sort: id, renew: 1,
    content: null, month_price: null, quarter_price: null, half_year_price: null, year_price: null,
    two_year_price: null, three_year_price: null, onetime_price: null, reset_price: null,
    reset_traffic_method: null, capacity_limit: null, created_at: 1700000000, updated_at: 1700000100, ...fields,
  };
}

const PLANS = [
  plan(1, "Basic", {
    transfer_enable: 200,
    device_limit: 3,
    speed_limit: 300,
    content: JSON.stringify(["全球节点", "流媒体解锁", { feature: "专线接入", support: false }]),
    month_price: 1500,
    quarter_price: 4200,
    year_price: 15000,
  }),
  plan(2, "Pro", {
    transfer_enable: 1024,
    device_limit: 5,
    content: '<p><b>高速专线</b></p><ul><li>全部节点</li><li>优先支持</li></ul><img src="x" onerror="document.title=\'owned\'">',
    month_price: 3000,
    half_year_price: 16000,
    year_price: 30000,
  }),
  plan(3, "体验流量包", { transfer_enable: 10, content: "10 GB 流量\n不限时间", onetime_price: 0 }),
  plan(4, "Hidden", { show: 0, month_price: 100 }),
];

const METHODS = [
  { id: 1, name: "支付宝", payment: "EPay", icon: null, handling_fee_fixed: null, handling_fee_percent: null },
  { id: 2, name: "微信支付", payment: "EPay", icon: null, handling_fee_fixed: null, handling_fee_percent: "1.5" },
  { id: 3, name: "银行卡", payment: "Stripe", icon: null, handling_fee_fixed: null, handling_fee_percent: null },
];

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

async function resetShop() {
  await panel.setState({
    plans: PLANS,
    payment_methods: METHODS,
    shop: {
      orders: [],
      // 1: the text of a QR code (a payment address); 2: a QR code image; 3: a payment page.
      checkout: {
        1: { type: 0, data: "{{base}}/pay/page/{{trade_no}}" },
        2: { type: 0, data: "{{base}}/pay/qr/{{trade_no}}.svg" },
        3: { type: 1, data: "{{base}}/pay/page/{{trade_no}}" },
      },
      giftcards: {
        "GIFT-1": { type: 1, value: 5000, used: false },
        "GIFT-DAYS": { type: 2, value: 30, used: false },
        "GIFT-TRAFFIC": { type: 3, value: 100, used: false },
      },
    },
  });
}

// The element once shown; screens re-render while they animate, so a replaced element is looked up again.


async function toastWith(driver, wanted) {
  await driver.wait(
    async () => {
      const texts = await driver.executeScript(
        "return [...document.querySelectorAll('[data-testid=toast]')].map((e) => e.innerText)",
      );
      return texts.some((t) => t.includes(wanted));
    },
    WAIT_MS,
    `no toast with ${wanted}`,
  );
}

async function typeInto(driver, css, value) {
  const field = await visible(driver, css);
  await field.clear();
  await field.sendKeys(value);
}

async function signIn(driver) {
  await typeInto(driver, "#login-email", "user@example.com");
  await click(driver, "[data-testid=login-view] button[type=submit]");
  await typeInto(driver, "#login-password", "correct horse");
  await click(driver, "[data-testid=login-view] button[type=submit]");
}

async function planCard(driver, id) {
  return `[data-testid=plan-card][data-plan-id="${id}"]`;
}

async function lastOrder() {
  const state = await (await fetch(`${panel.base}/__standin/state`)).json();
  return state.shop.orders.at(-1);
}

async function buy(driver, planId, methodId) {
  await click(driver, await planCard(driver, planId));
  await click(driver, "[data-testid=buy-now]");
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('[data-testid=payment-overlay]')?.dataset.step")) === "payment",
    WAIT_MS,
  );
  await click(driver, `[data-testid=payment-method][data-method-id="${methodId}"]`);
  await click(driver, "[data-testid=confirm-payment]");
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('[data-testid=payment-overlay]')?.dataset.step")) === "checkout",
    WAIT_MS,
  );
  return lastOrder();
}

// Marks the order paid at the panel and waits for the poller to see it.
async function settle(driver, tradeNo) {
  const res = await fetch(`${panel.base}/__standin/order`, {
    method: "POST",
    body: JSON.stringify({ trade_no: tradeNo, status: 1 }),
  });
  assert.equal(res.status, 200);
  const paidAt = Date.now();
  await visible(driver, "[data-testid=order-success]", 20000);
  return paidAt;
}

function openerBin(home) {
  const bin = join(home.path, "bin");
  mkdirSync(bin, { recursive: true });
  const record = join(home.path, "opened.txt");
  // Stands in for the desktop's opener: records what the client asked to open.
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${record}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, record };
}

function opened(record) {
  return existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : [];
}

async function useTheme(driver, themeIndex) {
  await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", "en");`, themeIndex);
  await driver.navigate().refresh();
}

async function signedInShop(driver) {
  await driver.get(PAGE);
  await visible(driver, "[data-testid=login-view]");
  await useTheme(driver, "6");
  await signIn(driver);
  await openShop(driver);
}

test("the shop buys, pays by QR code and by payment page, completes free orders and redeems gift cards", { timeout: 400000 }, async () => {
  await resetShop();
  const home = makeHome();
  const { bin, record } = openerBin(home);
  try {
    await withClient(
      async (driver) => {
        await signedInShop(driver);

        // The catalogue: shown plans of the periodic type, the sanitised description, the counts.
        await driver.wait(async () => (await count(driver, "[data-testid=plan-card]")) >= 2, WAIT_MS, "no plans");
        assert.equal(await count(driver, "[data-testid=plan-card]"), 2);
        assert.match(await text(driver, "[data-testid=tab-periodic]"), /2/);
        assert.match(await text(driver, await planCard(driver, 1)), /¥15\.00\/Monthly/);
        const pro = await visible(driver, await planCard(driver, 2));
        assert.equal(await driver.executeScript("return arguments[0].querySelector('img')?.hasAttribute('onerror')", pro), false);
        assert.notEqual(await driver.getTitle(), "owned");
        await saveScreenshot(driver, "shop-catalogue-dark.png");

        // A coupon the panel refuses, then one it accepts: ¥15.00 less ¥10.00.
        await click(driver, await planCard(driver, 1));
        await fill(driver, "[data-testid=coupon-input]", "NOPE");
        await click(driver, "[data-testid=coupon-verify]");
        await toastWith(driver, "This coupon is not valid");  // the panel's refusal, in the page's language
        await fill(driver, "[data-testid=coupon-input]", "SAVE10");
        await click(driver, "[data-testid=coupon-verify]");
        await visible(driver, "[data-testid=coupon-applied]");
        assert.equal(await text(driver, "[data-testid=amount-due]"), "¥5.00");
        await saveScreenshot(driver, "shop-bottom-bar-dark.png");

        // Paid by QR code: the panel sends the address to encode, the page draws the code.
        const qrOrder = await buy(driver, 1, 1);
        assert.equal(qrOrder.total_amount, 500);
        assert.equal(await text(driver, "[data-testid=order-total]"), "¥5.00");
        const qr = await visible(driver, "[data-testid=payment-qrcode]");
        assert.match(await qr.getAttribute("src"), /^data:image\/svg\+xml/);
        assert.ok(await driver.executeScript("return arguments[0].complete && arguments[0].naturalWidth > 0", qr));
        await saveScreenshot(driver, "shop-payment-qr-dark.png");
        const paidAt = await settle(driver, qrOrder.trade_no);
        await toastWith(driver, `Order ${qrOrder.trade_no} has been paid`);
        // The subscription is downloaded again after the check that found the order paid.
        await driver.wait(
          async () => {
            const log = await panel.requests();
            const paidCheck = log.findLastIndex((r) => r.path.endsWith("/user/order/detail") && r.query.includes(qrOrder.trade_no));
            return paidCheck >= 0 && log.slice(paidCheck).some((r) => r.path.endsWith("/client/subscribe"));
          },
          WAIT_MS,
          "no subscription download after the payment",
        );
        assert.ok(Date.now() - paidAt < WAIT_MS);
        // What paid: the method chosen.
        assert.equal(await text(driver, "[data-testid=order-success-text]"), "Payment successful");
        await saveScreenshot(driver, "shop-success-dark.png");
        await click(driver, "[data-testid=order-done]");
        await gone(driver, "[data-testid=shop-panel]");

        // Paid through a payment page: the in-app browser opens it, the system opener on request.
        await openShop(driver);
        const pageOrder = await buy(driver, 1, 3);
        const pageUrl = `${panel.base}/pay/page/${pageOrder.trade_no}`;
        await driver.wait(async () => (await command(driver, "browser_get_url")) === pageUrl, WAIT_MS, "the payment page did not open");
        await click(driver, "[data-testid=open-system-browser]");
        await driver.wait(() => opened(record).includes(pageUrl), WAIT_MS, "the system opener was not called");
        await command(driver, "close_browser");
        // Not paid yet: the panel is asked once and says so; the step stays for the payment to come.
        await click(driver, "[data-testid=payment-done]");
        await toastWith(driver, "Payment not received yet");
        assert.equal(await driver.executeScript("return document.querySelector('[data-testid=payment-overlay]')?.dataset.step"), "checkout");
        await click(driver, "[data-testid=payment-back]");
        await gone(driver, "[data-testid=payment-overlay]");
        await visible(driver, "[data-testid=plan-grid]");
        // The unpaid order waits in the notice the next time the shop opens, although the back end keeps the
        // order list for 60 s; paying it by a QR image shows the panel's image.
        await click(driver, "[data-testid=shop-close]");
        await gone(driver, "[data-testid=shop-panel]");
        await openShop(driver);
        await visible(driver, "[data-testid=pending-orders]");
        await click(driver, "[data-testid=pending-order]");
        await click(driver, `[data-testid=payment-method][data-method-id="2"]`);
        await click(driver, "[data-testid=confirm-payment]");
        const image = await visible(driver, "[data-testid=payment-qrcode]");
        assert.equal(await image.getAttribute("src"), `${panel.base}/pay/qr/${pageOrder.trade_no}.svg`);
        await click(driver, "[data-testid=cancel-order]");
        await click(driver, "[data-testid=cancel-confirm]");
        await gone(driver, "[data-testid=payment-overlay]");
        assert.equal(JSON.parse((await panel.requests("/user/order/cancel")).at(-1).body).trade_no, pageOrder.trade_no);

        // An order with nothing to pay stays pending at the panel until its checkout, which completes it; the page
        // says so only once the order poll has seen it done.
        await click(driver, "[data-testid=tab-onetime]");
        const checkoutsBefore = (await panel.requests("/user/order/checkout")).length;
        await click(driver, await planCard(driver, 3));
        await click(driver, "[data-testid=buy-now]");
        await visible(driver, "[data-testid=order-success]");
        const freeOrder = await lastOrder();
        assert.equal(freeOrder.total_amount, 0);
        // Nothing paid it: neither a method nor the balance.
        assert.equal(await text(driver, "[data-testid=order-success-text]"), "Your order has been processed");
        assert.equal(freeOrder.status, 3);
        const log = await panel.requests();
        const checkedOut = log.findLastIndex((r) => r.path.endsWith("/user/order/checkout"));
        assert.equal((await panel.requests("/user/order/checkout")).length, checkoutsBefore + 1);
        assert.equal(JSON.parse(log[checkedOut].body).trade_no, freeOrder.trade_no);
        assert.ok(
          log.slice(checkedOut).some((r) => r.path.endsWith("/user/order/detail") && r.query.includes(freeOrder.trade_no)),
          "no order check after the checkout",
        );
        await click(driver, "[data-testid=order-done]");
        await gone(driver, "[data-testid=shop-panel]");

        // Gift cards of each type say what they added.
        await openShop(driver);
        for (const [code, message] of [
          ["gift-1", "¥50.00 added to your balance"],
          ["gift-days", "Extended by 30 days"],
          ["gift-traffic", "100 GB of traffic added"],
        ]) {
          await click(driver, "[data-testid=open-gift-card]");
          await fill(driver, "[data-testid=gift-card-input]", code);
          assert.equal(await (await visible(driver, "[data-testid=gift-card-input]")).getAttribute("value"), code.toUpperCase());
          await click(driver, "[data-testid=gift-card-redeem]");
          await toastWith(driver, message);
          await gone(driver, "[data-testid=gift-card-modal]");
        }

        // The light theme: catalogue, QR code and success.
        await useTheme(driver, "10");
        await openShop(driver);
        await saveScreenshot(driver, "shop-catalogue-light.png");
        const lightOrder = await buy(driver, 2, 1);
        await visible(driver, "[data-testid=payment-qrcode]");
        await saveScreenshot(driver, "shop-payment-qr-light.png");
        await settle(driver, lightOrder.trade_no);
        await saveScreenshot(driver, "shop-success-light.png");
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, PATH: `${bin}:${process.env.PATH}`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    home.remove();
  }
});

const overlayStep = (driver) =>
  driver.executeScript("return document.querySelector('[data-testid=payment-overlay]')?.dataset.step");

test("the panel's own payment page pays the order, and the payment-made button asks the panel once", { timeout: 300000 }, async () => {
  await resetShop();
  // No scripted method: every checkout answers the panel's payment page, its address with a session and a signature.
  await panel.setState({ shop: { checkout: null } });
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await signedInShop(driver);

        const order = await buy(driver, 1, 3);
        const address = `${panel.base}/pay/page/${order.trade_no}?session=cs_${order.trade_no}&sign=sig${order.trade_no}`;
        await driver.wait(async () => (await command(driver, "browser_get_url")) === address, WAIT_MS, "the payment page did not open");
        // The page the browser shows is the panel's own, not a blank one.
        const page = await (await fetch(address)).text();
        assert.match(page, new RegExp(`Order ${order.trade_no} awaits payment`));
        assert.match(page, /id="pay"/);
        await command(driver, "close_browser");

        // Not paid yet: the panel is asked once and the page says so; the step waits for the payment.
        const checks = (await panel.requests("/user/order/detail")).length;
        await click(driver, "[data-testid=payment-done]");
        await toastWith(driver, "Payment not received yet");
        assert.ok((await panel.requests("/user/order/detail")).length > checks);
        assert.equal(await overlayStep(driver), "checkout");
        // The toast leaves the view's title and the order's plan and amount readable.
        await settled(driver, "[data-testid=toast-stack]");
        assert.deepEqual(await textsUnderToasts(driver, "[data-testid=payment-overlay] h2, [data-testid=order-card]"), [], "payment texts under the toast");
        await saveScreenshot(driver, "shop-payment-pending-en.png");

        // The user pays on the page; the button then finds the order paid (or the poll did, a moment before).
        const paid = await (await fetch(address, { method: "POST" })).text();
        assert.match(paid, new RegExp(`Order ${order.trade_no} is paid`));
        await driver.executeScript("document.querySelector('[data-testid=payment-done]')?.click()");
        await toastWith(driver, `Order ${order.trade_no} has been paid`);
        await visible(driver, "[data-testid=order-success]");
        await click(driver, "[data-testid=order-done]");
        await gone(driver, "[data-testid=shop-panel]");

        // In Chinese: an order cancelled meanwhile is said to be cancelled, and the shop goes back to its plans.
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "zh-CN")`);
        await driver.navigate().refresh();
        await openShop(driver, "获取全球");
        const cancelled = await buy(driver, 2, 1);
        const res = await fetch(`${panel.base}/__standin/order`, {
          method: "POST",
          body: JSON.stringify({ trade_no: cancelled.trade_no, status: 2 }),
        });
        assert.equal(res.status, 200);
        await click(driver, "[data-testid=payment-done]");
        await toastWith(driver, "订单已取消");
        await saveScreenshot(driver, "shop-payment-cancelled-zh.png");
        await gone(driver, "[data-testid=payment-overlay]");
        await visible(driver, "[data-testid=plan-grid]");
        // And one still waiting, in Chinese.
        const waiting = await buy(driver, 1, 1);
        await click(driver, "[data-testid=payment-done]");
        await toastWith(driver, "尚未收到付款");
        assert.equal(await overlayStep(driver), "checkout");
        await saveScreenshot(driver, "shop-payment-pending-zh.png");
        assert.ok(waiting.trade_no);
      },
      { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
    );
  } finally {
    home.remove();
  }
});

// The page may be zoomed, so only which side of 768 CSS pixels it lands on is checked.
async function narrowWindow(driver) {
  await sizeWindowUntil(driver, { width: 400, height: 800 }, "window.innerWidth < 768", "the page never became narrow");
}

const mobileStep = (driver) => driver.executeScript("return document.querySelector('[data-testid=mobile-shop]')?.dataset.step");

test("a narrow window runs the same road in the compact shop: coupon, QR payment, success", { timeout: 400000 }, async () => {
  for (const [themeIndex, themeName] of [["6", "dark"], ["10", "light"]]) {
    await resetShop();
    const home = makeHome();
    try {
      await withClient(
        async (driver) => {
          try {
            await narrowRoad(driver, themeIndex, themeName);
          } catch (error) {
            await saveScreenshot(driver, `shop-narrow-failure-${themeName}.png`).catch(() => {});
            throw error;
          }
        },
        { home, env: { TESSAVORN_TEST_OSS_LINK: panel.link, PATH: `${openerBin(home).bin}:${process.env.PATH}`, LANG: "en_US.UTF-8", LANGUAGE: "en" } },
      );
    } finally {
      home.remove();
    }
  }
});

async function narrowRoad(driver, themeIndex, themeName) {
  await driver.get(PAGE);
  await visible(driver, "[data-testid=login-view]");
  await useTheme(driver, themeIndex);
  // After the page's own scaling of the window, which follows its load.
  await visible(driver, "[data-testid=login-view]");
  await narrowWindow(driver);
  await signIn(driver);
  await visible(driver, "[data-testid=mobile-home]");
  await click(driver, "[data-testid=tab-shop]");
  await visible(driver, "[data-testid=mobile-shop][data-step=select]");
  // The plans arrive after the step shows; those not offered must stay out.
  await driver.wait(async () => (await count(driver, "[data-testid=mobile-plan-card]")) >= 2, WAIT_MS, "no plans");
  assert.equal(await count(driver, "[data-testid=mobile-plan-card]"), 2);
  await saveScreenshot(driver, `shop-narrow-catalogue-${themeName}.png`);

  await click(driver, "[data-testid=mobile-plan-card]");
  await driver.wait(async () => (await mobileStep(driver)) === "detail", WAIT_MS, "no plan details");
  // The panel's refusal under the field, in the page's language as in the toast.
  await fill(driver, "[data-testid=mobile-coupon-input]", "NOPE");
  await click(driver, "[data-testid=mobile-coupon-verify]");
  await driver.wait(async () => (await text(driver, "[data-testid=mobile-coupon-result]")) === "This coupon is not valid", WAIT_MS, "the refusal's line");
  await toastWith(driver, "This coupon is not valid");
  await fill(driver, "[data-testid=mobile-coupon-input]", "SAVE10");
  await click(driver, "[data-testid=mobile-coupon-verify]");
  await visible(driver, "[data-testid=mobile-coupon-result]");
  assert.equal(await text(driver, "[data-testid=mobile-amount-due]"), "¥5.00");
  await click(driver, "[data-testid=mobile-buy-now]");
  await driver.wait(async () => (await mobileStep(driver)) === "payment", WAIT_MS, "no payment step");
  await click(driver, "[data-testid=mobile-payment-method]");
  await click(driver, "[data-testid=mobile-confirm-payment]");
  await driver.wait(async () => (await mobileStep(driver)) === "checkout", WAIT_MS, "no checkout step");
  const order = await lastOrder();
  assert.equal(order.total_amount, 500);
  const qr = await visible(driver, "[data-testid=mobile-shop] [data-testid=payment-qrcode]");
  assert.match(await qr.getAttribute("src"), /^data:image\/svg\+xml/);
  await saveScreenshot(driver, `shop-narrow-payment-qr-${themeName}.png`);

  const downloads = (await panel.requests("/client/subscribe")).length;
  const res = await fetch(`${panel.base}/__standin/order`, {
    method: "POST",
    body: JSON.stringify({ trade_no: order.trade_no, status: 1 }),
  });
  assert.equal(res.status, 200);
  await visible(driver, "[data-testid=mobile-order-complete]");
  await driver.wait(
    async () => (await panel.requests("/client/subscribe")).length > downloads,
    WAIT_MS,
    "no subscription download after the payment",
  );
  assert.equal(await text(driver, "[data-testid=mobile-order-success-text]"), "Payment successful");
  await saveScreenshot(driver, `shop-narrow-success-${themeName}.png`);
}

async function openOrders(driver) {
  await click(driver, "[data-testid=menu-settings]");
  await click(driver, "[data-testid=service-orders]");
  await visible(driver, "[data-testid=orders-panel]");
}

const badgeOf = (driver, tradeNo) =>
  driver.executeScript(
    `return document.querySelector('[data-testid=order-card][data-trade-no="' + arguments[0] + '"] [data-testid=order-status]')?.innerText.trim() ?? null`,
    tradeNo,
  );

const shopEnv = () => ({ TESSAVORN_TEST_OSS_LINK: panel.link, TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`, LANG: "en_US.UTF-8", LANGUAGE: "en" });

test("orders show at once after a purchase, the payment view's cancel cancels, and refresh reads the panel again", { timeout: 300000 }, async () => {
  await resetShop();
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await signedInShop(driver);
        // The panel's log holds the earlier tests' requests too: only this test's cancels count.
        const earlier = (await panel.requests("/user/order/cancel")).length;
        const cancels = async () => (await panel.requests("/user/order/cancel")).slice(earlier);
        // Cancel asks first; keeping the order leaves the payment view as it was.
        const first = await buy(driver, 1, 1);
        await click(driver, "[data-testid=cancel-order]");
        assert.match(await text(driver, "[data-testid=cancel-dialog]"), new RegExp(`Cancel this order\\?[\\s\\S]*${first.trade_no}`));
        await saveScreenshot(driver, "shop-cancel-confirm-dark.png");
        await click(driver, "[data-testid=cancel-keep]");
        await gone(driver, "[data-testid=cancel-dialog]");
        assert.equal((await cancels()).length, 0);
        await click(driver, "[data-testid=cancel-order]");
        await click(driver, "[data-testid=cancel-confirm]");
        await driver.wait(async () => (await cancels()).length === 1, WAIT_MS, "no cancel request");
        assert.equal(JSON.parse((await cancels())[0].body).trade_no, first.trade_no);
        await toastWith(driver, "Order cancelled");
        // The toast stays clear of the shop header's buttons.
        const covered = () =>
          driver.executeScript(
            `const header = document.querySelector("[data-testid=shop-refresh]").closest(".drag-region");
             const toasts = [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.getBoundingClientRect());
             const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
             return [toasts.length, [...header.querySelectorAll("button")].filter((b) => toasts.some((t) => hit(t, b.getBoundingClientRect()))).map((b) => b.title || b.innerText)];`,
          );
        // Once the toast has slid in.
        await settled(driver, "[data-testid=toast-stack]");
        const [shown, under] = await covered();
        assert.ok(shown > 0, "no toast");
        assert.deepEqual(under, [], "header buttons under a toast");
        await saveScreenshot(driver, "shop-toast-dark.png");
        await gone(driver, "[data-testid=payment-overlay]");
        assert.equal(await count(driver, "[data-testid=pending-orders]"), 0);

        // A second order left unpaid: the notice lists it as soon as the catalogue shows again.
        const second = await buy(driver, 2, 1);
        await click(driver, "[data-testid=payment-done]");
        await toastWith(driver, "Payment not received yet");
        await click(driver, "[data-testid=payment-back]");
        await gone(driver, "[data-testid=payment-overlay]");
        await driver.wait(async () => /You have 1 order awaiting payment/.test(await text(driver, "[data-testid=pending-orders]")), WAIT_MS, "the notice is stale");
        await click(driver, "[data-testid=shop-close]");
        await gone(driver, "[data-testid=shop-panel]");

        // My orders lists both with their states, though the back end had listed the orders a moment ago.
        await openOrders(driver);
        await driver.wait(async () => (await badgeOf(driver, first.trade_no)) === "Cancelled", WAIT_MS, "the cancelled order is not listed");
        assert.equal(await badgeOf(driver, second.trade_no), "Awaiting payment");
        // Paid meanwhile on the panel: the refresh button shows it at once.
        const state = await (await fetch(`${panel.base}/__standin/state`)).json();
        await panel.setState({ shop: { orders: state.shop.orders.map((o) => (o.trade_no === second.trade_no ? { ...o, status: 1, paid_at: 1765931000 } : o)) } });
        const fetchesBefore = (await panel.requests("/user/order/fetch")).length;
        await click(driver, "[data-testid=orders-panel] [data-testid=panel-refresh]");
        await driver.wait(async () => (await badgeOf(driver, second.trade_no)) === "Paid", WAIT_MS, "refresh kept the cached list");
        assert.ok((await panel.requests("/user/order/fetch")).length > fetchesBefore);
      },
      { home, env: shopEnv() },
    );
  } finally {
    home.remove();
  }
});

test("paying an order again from my orders draws the QR code from the panel's text", { timeout: 240000 }, async () => {
  await resetShop();
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await signedInShop(driver);
        const order = await buy(driver, 1, 2);  // a QR image first, left unpaid
        await click(driver, "[data-testid=payment-done]");
        await click(driver, "[data-testid=shop-close]");
        await gone(driver, "[data-testid=shop-panel]");
        await openOrders(driver);
        await click(driver, `[data-testid=order-card][data-trade-no="${order.trade_no}"] [data-testid=order-pay]`);
        await driver.wait(async () => (await count(driver, "[data-testid=order-payment] [data-testid=payment-method]")) === 3, WAIT_MS, "no methods");
        await click(driver, `[data-testid=order-payment] [data-testid=payment-method]`);  // method 1: the text of a payment address
        await click(driver, "[data-testid=payment-confirm]");
        const image = await visible(driver, "[data-testid=order-payment-qrcode] [data-testid=payment-qrcode]");
        assert.deepEqual(JSON.parse((await panel.requests("/user/order/checkout")).at(-1).body), { trade_no: order.trade_no, method: 1 });
        assert.match(await image.getAttribute("src"), /^data:image\/svg\+xml/);
        await driver.wait(async () => (await driver.executeScript("return arguments[0].naturalWidth", image)) > 0, WAIT_MS, "the code was not drawn");
        await saveScreenshot(driver, "account-orders-qrcode-text-dark.png");
      },
      { home, env: shopEnv() },
    );
  } finally {
    home.remove();
  }
});

// The title strip (32 px) lies over the top of the window and drags it: a header button's top edge must be the
// button, so that a click there presses it instead of moving the window.
async function topEdgeHit(driver, css) {
  return driver.executeScript(
    `const button = document.querySelector(arguments[0]);
     const r = button.getBoundingClientRect();
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 2);
     return { top: r.top, isButton: !!hit && button.contains(hit), hit: hit ? hit.outerHTML.slice(0, 80) : null };`,
    css,
  );
}

async function pressTopEdge(driver, css) {
  await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     document.elementFromPoint(r.left + r.width / 2, r.top + 2).click();`,
    css,
  );
}

test("the wide shop and account panels' header buttons lie below the window's title strip", { timeout: 240000 }, async () => {
  await resetShop();
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await signedInShop(driver);
        await settled(driver, "[data-testid=shop-panel]");
        for (const css of ["[data-testid=open-gift-card]", "[data-testid=shop-refresh]", "[data-testid=shop-close]"]) {
          const edge = await topEdgeHit(driver, css);
          assert.ok(edge.top >= 32 && edge.isButton, `${css}: ${JSON.stringify(edge)}`);
        }
        const plansBefore = (await panel.requests("/user/plan/fetch")).length;
        await pressTopEdge(driver, "[data-testid=shop-refresh]");
        await driver.wait(async () => (await panel.requests("/user/plan/fetch")).length > plansBefore, WAIT_MS, "the refresh did not reach the panel");
        await saveScreenshot(driver, "shop-header-dark.png");
        await pressTopEdge(driver, "[data-testid=shop-close]");
        await gone(driver, "[data-testid=shop-panel]");

        await openOrders(driver);
        await settled(driver, "[data-testid=orders-panel]");
        for (const css of ["[data-testid=orders-panel] [data-testid=panel-refresh]", "[data-testid=orders-panel] [data-testid=panel-close]"]) {
          const edge = await topEdgeHit(driver, css);
          assert.ok(edge.top >= 32 && edge.isButton, `${css}: ${JSON.stringify(edge)}`);
        }
        const ordersBefore = (await panel.requests("/user/order/fetch")).length;
        await pressTopEdge(driver, "[data-testid=orders-panel] [data-testid=panel-refresh]");
        await driver.wait(async () => (await panel.requests("/user/order/fetch")).length > ordersBefore, WAIT_MS, "the refresh did not reach the panel");
        await useTheme(driver, "10");
        await openOrders(driver);
        await settled(driver, "[data-testid=orders-panel]");
        await saveScreenshot(driver, "account-orders-header-light.png");
      },
      { home, env: shopEnv() },
    );
  } finally {
    home.remove();
  }
});

test("an order the balance covers is paid from it and says so; Escape closes the gift-card dialog, then the shop", { timeout: 300000 }, async () => {
  for (const [themeIndex, language, themeName, scale, teaser, sentence] of [
    ["6", "en", "dark", 0.75, "Get worldwide", "Your order was paid from your balance"],
    ["10", "zh-CN", "light", 0.5, "获取全球", "您的订单已通过余额支付完成"],
  ]) {
    await resetShop();
    // As a deployed panel: the account's ¥35.00 pays a ¥30.00 order whole.
    await panel.setState({ shapes: { balance_pays: true }, user: { info: { balance: 3500 } } });
    const home = makeHome();
    try {
      await withClient(
        async (driver) => {
          await signInViewIn(driver, themeIndex, language);
          await signIn(driver);
          await visible(driver, "[data-testid=dashboard]");
          await atScale(driver, scale);
          await openShop(driver, teaser);

          // Escape closes what lies on top: the gift-card dialog first, the shop under it next.
          await click(driver, "[data-testid=open-gift-card]");
          await visible(driver, "[data-testid=gift-card-modal]");
          await driver.actions().sendKeys("\uE00C").perform();
          await gone(driver, "[data-testid=gift-card-modal]");
          assert.equal(await count(driver, "[data-testid=shop-panel]"), 1);
          await driver.actions().sendKeys("\uE00C").perform();
          await gone(driver, "[data-testid=shop-panel]");

          await openShop(driver, teaser);
          await click(driver, await planCard(driver, 2));
          await click(driver, "[data-testid=buy-now]");
          await animationsDone(driver, "[data-testid=order-success]");
          const order = await lastOrder();
          assert.equal(order.total_amount, 0);
          assert.equal(order.balance_amount, 3000);
          assert.equal(await text(driver, "[data-testid=order-success-text]"), sentence);
          await saveScreenshot(driver, `shop-balance-paid-${language}-${themeName}-${scale}.png`);
          // The panel took it off the balance and gave the account the plan bought.
          const state = await (await fetch(`${panel.base}/__standin/state`)).json();
          assert.equal(state.user.info.balance, 500);
          assert.equal(state.user.subscribe.plan_id, 2);
          await click(driver, "[data-testid=order-done]");
          await gone(driver, "[data-testid=shop-panel]");
        },
        { home, env: shopEnv() },
      );
    } finally {
      await panel.setState({ shapes: { balance_pays: false }, user: { subscribe: { plan_id: 1 }, info: { plan_id: 1, balance: 2500 } } });
      home.remove();
    }
  }
});
