// The account panels in the real window against the stand-in panel: orders (badges, cancel, paying again),
// invitations (generate, copy), notices (sanitised HTML), the traffic log by local day and the support chat frame,
// whose page cannot reach the page bridge. Screenshots of each panel in a dark and a light theme.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, test } from "node:test";
import { Key } from "selenium-webdriver";
import { makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, click, readClipboard, settled, signIn, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";

const order = (tradeNo, status, extra = {}) => ({
  id: Number(tradeNo.replace(/\D/g, "")) || 1,
  user_id: 1,
  plan_id: 1,
  coupon_id: null,
  type: 1,
  period: "month_price",
  trade_no: tradeNo,
  callback_no: null,
  total_amount: 1500,
  balance_amount: null,
  discount_amount: null,
  status,
  commission_status: 0,
  commission_balance: 0,
  paid_at: status === 0 || status === 2 ? null : 1765930000,
  created_at: 1765929600,
  updated_at: 1765929600,
  ...extra,
});

const ORDERS = [
  order("T100", 0),
  order("T101", 0, { plan_id: 2, period: "quarter_price", total_amount: 8000, discount_amount: 1000 }),
  order("T102", 1, { period: "year_price", balance_amount: 500 }),
  order("T103", 2),
  order("T104", 3, { period: "onetime_price", total_amount: 0, balance_amount: 1200 }),
  order("T105", 4, { period: "reset_price", total_amount: 500 }),
  order("T106", 9, { plan_id: 99, total_amount: 700 }),
];

const BADGES = { T100: "Awaiting payment", T101: "Awaiting payment", T102: "Paid", T103: "Cancelled", T104: "Completed", T105: "Redeemed", T106: "Unknown" };

const NOTICES = [
  {
    id: 3,
    title: "Maintenance window",
    content:
      '<p>Servers <b>restart</b> tonight.</p><script>document.title="pwned"</script>' +
      '<img src="x" onerror="document.title=\'pwned2\'"><iframe src="https://example.invalid/"></iframe>' +
      '<a href="javascript:document.title=\'pwned3\'">details</a><ul><li>HK</li><li>JP</li></ul>',
    show: 1,
    img_url: null,
    tags: ["ops", "status"],
    created_at: 1765929600,
    updated_at: 1765929600,
  },
  { id: 2, title: "Hidden", content: "never listed", show: 0, img_url: null, tags: null, created_at: 1765800000, updated_at: 1765800000 },
  { id: 1, title: "Welcome", content: "Plain text\n  with a line break.", show: 1, img_url: null, tags: [], created_at: 1765700000, updated_at: 1765700000 },
];

// Asia/Shanghai days: 2025-12-17 (two records) and 2025-12-16 (one); in UTC all three fall on 2025-12-16.
const TRAFFIC = [
  { u: 1048576, d: 10485760, record_at: 1765927800, user_id: 1, server_rate: "1.00" },
  { u: 2097152, d: 4194304, record_at: 1765900800, user_id: 1, server_rate: "1.00" },
  { u: 524288, d: 1048576, record_at: 1765897200, user_id: 1, server_rate: "1.00" },
];

// A chat page that tries every road to the client's commands and reports what happened.
const CHAT_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>chat</title></head>
<body style="font-family:sans-serif;background:#f4f6fb;color:#223;margin:0;padding:24px">
<h3>Support chat</h3><p id="state">trying the bridge...</p>
<script>
(async () => {
  const r = {};
  const call = async (ipc) => {
    try {
      const v = await Promise.race([ipc.postMessage({ cmd: "get_user_info", args: {} }), new Promise((_, no) => setTimeout(() => no("no answer"), 3000))]);
      return "answered " + JSON.stringify(v).slice(0, 40);
    } catch (e) {
      return "refused " + String((e && e.message) || e).slice(0, 80);
    }
  };
  const own = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  r.own = own ? await call(own) : "absent";
  try {
    const up = window.parent.webkit.messageHandlers.ipc;
    r.parent = up ? await call(up) : "absent";
  } catch (e) {
    r.parent = "blocked";
  }
  try {
    r.parentDom = window.parent.document.title ? "reached" : "reached";
  } catch (e) {
    r.parentDom = "blocked";
  }
  r.platform = typeof window.__TESSAVORN__;
  document.getElementById("state").textContent = JSON.stringify(r);
  await fetch("/chat-report?r=" + encodeURIComponent(JSON.stringify(r)));
})();
</script></body></html>`;

function qrPng() {
  return execFileSync("/usr/bin/convert", ["-size", "4x4", "pattern:checkerboard", "-scale", "192x192", "png:-"]).toString("hex");
}

let panel;
before(async () => {
  panel = await startPanel();
  await panel.script([
    { path: "/oss/config", body: { domain: ["{{base}}"], crisp_id: "{{base}}/chat" }, body_base64: true, content_type: "text/plain" },
    { path: "/chat", body: CHAT_PAGE, content_type: "text/html; charset=utf-8" },
    { path: "/qr.png", body_hex: qrPng(), content_type: "image/png" },
  ]);
  await panel.setState({
    shop: { orders: ORDERS },
    notices: NOTICES,
    traffic_log: TRAFFIC,
    invite: { stat: [3, 4200, 1500, 25, 800] },
  });
});
after(async () => {
  await panel?.stop();
});

// Opens a dashboard view the way the menus do: through the dashboard's own view handler.
async function openView(driver, view) {
  await visible(driver, "[data-testid=side-menu]");
  await driver.executeScript(
    `const nav = document.querySelector("[data-testid=side-menu]");
     let fiber = nav[Object.keys(nav).find((k) => k.startsWith("__reactFiber$"))];
     while (fiber && typeof fiber.memoizedProps?.onViewChange !== "function") fiber = fiber.return;
     fiber.memoizedProps.onViewChange(arguments[0]);`,
    view,
  );
}

async function count(driver, css) {
  return driver.executeScript("return document.querySelectorAll(arguments[0]).length", css);
}

async function closePanel(driver) {
  await click(driver, "[data-testid=panel-close]");
  await driver.wait(async () => (await count(driver, "[data-testid=panel-close]")) === 0, WAIT_MS);
}

async function cardsText(driver, css) {
  return driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);
}

async function badgeOf(driver, tradeNo) {
  return driver.executeScript(
    `return document.querySelector('[data-testid=order-card][data-trade-no="' + arguments[0] + '"] [data-testid=order-status]')?.innerText.trim()`,
    tradeNo,
  );
}

// A real key press on the focused button: the page may write to the clipboard only in answer to a user's action.
async function userClick(driver, css) {
  const element = await visible(driver, css);
  await driver.executeScript("arguments[0].scrollIntoView({block: 'center'}); arguments[0].focus()", element);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

// Before a screenshot: every entrance in the page has played.
async function settle(driver) {
  await settled(driver, "body");
}

const clientEnv = () => ({
  TESSAVORN_TEST_OSS_LINK: panel.link,
  TESSAVORN_TEST_IP_ECHO: `${panel.base}/ip`,
  TESSAVORN_PROXY_DESKTOPS: "none",
  TZ: "Asia/Shanghai",
  LANG: "en_US.UTF-8",
  LANGUAGE: "en",
});

test("account panels against the stand-in panel", { timeout: 300000 }, async () => {
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", "6"); localStorage.setItem("Tessavorn-language", "en");`);
        await driver.navigate().refresh();
        await signIn(driver);
        await visible(driver, "[data-testid=dashboard]");

        // Orders: every status with its badge, the plan-less one as an unknown plan.
        await openView(driver, "orders");
        await driver.wait(async () => (await count(driver, "[data-testid=order-card]")) === ORDERS.length, WAIT_MS, "orders not listed");
        for (const [tradeNo, label] of Object.entries(BADGES)) assert.equal(await badgeOf(driver, tradeNo), label, tradeNo);
        const rows = await cardsText(driver, "[data-testid=order-card]");
        assert.match(rows[0], /Pay ¥15\.00/);
        assert.match(rows[2], /¥20\.00/); // what the order cost, paid and from the balance, whatever the plan's price
        assert.match(rows[4], /Paid from balance/);
        assert.match(rows[6], /Unknown plan/);
        await click(driver, "[data-testid=order-card][data-trade-no=T101] [data-testid=order-row]");
        await visible(driver, "[data-testid=order-card][data-trade-no=T101] [data-testid=order-details]");
        assert.match(await text(driver, "[data-testid=order-card][data-trade-no=T101] [data-testid=order-details]"), /Discount\s*-¥10\.00/);
        await settle(driver);
        await saveScreenshot(driver, "account-orders-dark.png");

        // Cancelling reaches the stand-in and the list shows the new status.
        await click(driver, "[data-testid=order-card][data-trade-no=T100] [data-testid=order-cancel]");
        await visible(driver, "[data-testid=cancel-dialog]");
        await settle(driver);
        await saveScreenshot(driver, "account-orders-cancel-dark.png");
        await click(driver, "[data-testid=cancel-confirm]");
        await driver.wait(async () => (await panel.requests("/user/order/cancel")).length === 1, WAIT_MS, "no cancel request");
        assert.equal(JSON.parse((await panel.requests("/user/order/cancel"))[0].body).trade_no, "T100");
        await driver.wait(async () => (await badgeOf(driver, "T100")) === "Cancelled", WAIT_MS, "the list was not refreshed");

        // Paying a pending order again runs the panel's own payment view and starts the order poller.
        await panel.script({ path: "/api/v1/user/order/checkout", method: "POST", body: { type: 0, data: "{{base}}/qr.png" } });
        await click(driver, "[data-testid=order-card][data-trade-no=T101] [data-testid=order-pay]");
        await visible(driver, "[data-testid=order-payment]");
        await driver.wait(async () => (await count(driver, "[data-testid=payment-method]")) === 2, WAIT_MS, "no methods");
        assert.match(await text(driver, "[data-testid=payment-summary]"), /T101[\s\S]*Pro[\s\S]*¥80\.00/);
        await click(driver, "[data-testid=payment-method]");
        await settle(driver);
        await saveScreenshot(driver, "account-orders-payment-dark.png");
        await click(driver, "[data-testid=payment-confirm]");
        await visible(driver, "[data-testid=order-payment-qrcode] img[data-testid=payment-qrcode]");
        assert.equal(await text(driver, "[data-testid=payment-title]"), "Complete Payment");
        const checkout = (await panel.requests("/user/order/checkout")).at(-1);
        assert.deepEqual(JSON.parse(checkout.body), { trade_no: "T101", method: 1 });
        await driver.wait(async () => (await panel.requests("/user/order/detail")).some((r) => r.query.includes("T101")), WAIT_MS, "the order was not polled");
        await driver.wait(async () => (await driver.executeScript("return document.querySelector('[data-testid=order-payment-qrcode] img').naturalWidth")) > 0, WAIT_MS);
        await settle(driver);
        await saveScreenshot(driver, "account-orders-qrcode-dark.png");
        // The panel reports the order paid: the poller's success brings the toast and the list back.
        const paid = ORDERS.map((o) => (o.trade_no === "T101" ? { ...o, status: 1, paid_at: 1765931000 } : o.trade_no === "T100" ? { ...o, status: 2 } : o));
        await panel.setState({ shop: { orders: paid } });
        await driver.wait(async () => (await cardsText(driver, "[data-testid=toast]")).some((t) => t.includes("Payment successful") && t.includes("Order T101 has been paid")), WAIT_MS, "no payment toast");
        await driver.wait(async () => (await count(driver, "[data-testid=order-payment]")) === 0, WAIT_MS);
        await closePanel(driver);

        // Invitations: the side menu opens them; a generated code appears after the reload; copy fills the clipboard.
        await click(driver, "[data-testid=menu-invite]");
        await visible(driver, "[data-testid=invite-code][data-code=INVITE1]");
        assert.equal(await text(driver, "[data-testid=invite-registered]"), "3");
        // The panel's figures arrive as [registered, total, pending, rate, available].
        assert.equal(await text(driver, "[data-testid=invite-total]"), "¥42.00");
        assert.equal(await text(driver, "[data-testid=invite-available]"), "¥8.00");
        assert.match(await text(driver, "[data-testid=invite-pending]"), /Commission being confirmed: ¥15\.00/);
        await click(driver, "[data-testid=invite-generate]");
        await visible(driver, "[data-testid=invite-code][data-code=STANDIN1]");
        assert.equal((await panel.requests("/user/invite/save")).length, 1);
        await userClick(driver, "[data-testid=invite-code][data-code=STANDIN1] [data-testid=invite-copy-code]");
        assert.equal(await text(driver, "[data-testid=invite-code][data-code=STANDIN1] [data-testid=invite-copy-code]"), "Copied");
        assert.equal(await readClipboard(driver), "STANDIN1");
        await userClick(driver, "[data-testid=invite-code][data-code=STANDIN1] [data-testid=invite-copy-link]");
        // The page's own origin is the app scheme; the link names the panel's web origin instead.
        assert.equal(await readClipboard(driver), `${panel.base}/#/register?code=STANDIN1`);
        await settle(driver);
        await saveScreenshot(driver, "account-invite-dark.png");
        await closePanel(driver);

        // Notices: hidden ones are not listed; HTML is sanitised; the first is open.
        await openView(driver, "notices");
        await visible(driver, "[data-testid=notice-html]");
        assert.deepEqual(await cardsText(driver, "[data-testid=notice-title]"), ["Maintenance window", "Welcome"]);
        const html = await driver.executeScript("return document.querySelector('[data-testid=notice-html]').innerHTML");
        assert.match(html, /<b>restart<\/b>/);
        assert.match(html, /<li>HK<\/li>/);
        for (const gone of ["<script", "<iframe", "onerror", "javascript:"]) assert.ok(!html.includes(gone), `${gone} left in ${html}`);
        await click(driver, "[data-testid=notice-html] a");
        assert.ok(!/pwned/.test(await driver.getTitle()), "a notice ran a script");
        await settle(driver);
        await saveScreenshot(driver, "account-notices-dark.png");
        await closePanel(driver);

        // Traffic log: grouped by the local (Asia/Shanghai) day, newest first.
        await openView(driver, "traffic-log");
        await driver.wait(async () => (await count(driver, "[data-testid=traffic-day]")) === 2, WAIT_MS, "days not grouped");
        const days = await driver.executeScript("return [...document.querySelectorAll('[data-testid=traffic-day]')].map((e) => e.dataset.day)");
        assert.deepEqual(days, ["2025-12-17", "2025-12-16"]);
        assert.deepEqual(await cardsText(driver, "[data-testid=traffic-day-total]"), ["17.00 MB", "1.50 MB"]);
        assert.equal(await text(driver, "[data-testid=traffic-total]"), "18.50 MB");
        await settle(driver);
        await saveScreenshot(driver, "account-traffic-log-dark.png");
        await closePanel(driver);

        // Support: the chat page in the sandboxed frame finds no road to a command.
        await openView(driver, "support");
        const frame = await visible(driver, "[data-testid=support-frame]");
        assert.equal(await frame.getAttribute("sandbox"), "allow-scripts allow-same-origin allow-forms allow-popups");
        assert.match(await frame.getAttribute("src"), /\/chat\?email=user%40example\.com&uuid=/);
        await driver.wait(async () => (await panel.requests("/chat-report")).length > 0, WAIT_MS, "the chat page did not report");
        const report = JSON.parse(new URLSearchParams((await panel.requests("/chat-report"))[0].query).get("r"));
        assert.ok(!String(report.own).startsWith("answered"), `the frame reached a command: ${report.own}`);
        assert.ok(!String(report.parent).startsWith("answered"), `the frame reached a command through its parent: ${report.parent}`);
        assert.equal(report.parentDom, "blocked");
        assert.equal(report.platform, "undefined");
        await driver.wait(async () => (await count(driver, "[data-testid=support-loading]")) === 0, WAIT_MS);
        await settle(driver);
        await saveScreenshot(driver, "account-support-dark.png");
        await closePanel(driver);

        // The same panels in the light theme.
        await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", "10");`);
        await driver.navigate().refresh();
        await visible(driver, "[data-testid=dashboard]");
        for (const [view, ready, name] of [
          ["orders", "[data-testid=order-card]", "orders"],
          ["invite", "[data-testid=invite-code]", "invite"],
          ["notices", "[data-testid=notice-html]", "notices"],
          ["traffic-log", "[data-testid=traffic-day]", "traffic-log"],
          ["support", "[data-testid=support-frame]", "support"],
        ]) {
          await openView(driver, view);
          await visible(driver, ready);
          await settle(driver);
          await saveScreenshot(driver, `account-${name}-light.png`);
          await closePanel(driver);
        }
      },
      { home, env: clientEnv() },
    );
  } finally {
    home.remove();
  }
});
