// The transitions bench/motion_traces.mjs records: each a page action started on a frame of its own, and the
// elements it moves. Desktop first (sign-in, the dashboard's panels, dialogs, menus and the connect card), then the
// narrow window's tabbed home.
import { freePort } from "../tests/e2e/harness.mjs";
import { click, gone, signIn, sizeWindowUntil, visible } from "../tests/e2e/page.mjs";

export const WIDE = { width: 1280, height: 760 };
export const NARROW = { width: 400, height: 760 };

const PAGE = "app://main/index.html";
const DAY = 86400;

const js = (strings, ...values) => String.raw(strings, ...values);
// A click in the page, as the action of a step.
const press = (css) => js`document.querySelector(${JSON.stringify(css)}).click()`;
// The dashboard's own view handler, as the menus call it.
const openView = (view) => js`(() => {
  const nav = document.querySelector("[data-testid=side-menu]");
  let fiber = nav[Object.keys(nav).find((k) => k.startsWith("__reactFiber$"))];
  while (fiber && typeof fiber.memoizedProps?.onViewChange !== "function") fiber = fiber.return;
  fiber.memoizedProps.onViewChange(${JSON.stringify(view)});
})()`;
const pointer = (css, type) =>
  js`document.querySelector(${JSON.stringify(css)}).dispatchEvent(new PointerEvent(${JSON.stringify(type)}, { bubbles: ${type !== "pointerenter" && type !== "pointerleave"}, pointerType: "mouse", isPrimary: true, button: 0 }))`;
const release = js`window.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "mouse", isPrimary: true, button: 0 }))`;

function subscription(mixed, controller) {
  const nodes = ["香港 01", "日本 东京 01", "美国 洛杉矶 01"];
  const proxies = nodes.map((name, i) => `  - {name: "${name}", type: ss, server: 127.0.0.1, port: ${8400 + i}, cipher: aes-128-gcm, password: pw}`).join("\n");
  return `mixed-port: ${mixed}\nexternal-controller: 127.0.0.1:${controller}\nproxies:\n${proxies}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [${nodes.map((n) => `"${n}"`).join(", ")}]}\nrules:\n  - MATCH,Proxy\n`;
}

async function panelState(panel) {
  const now = Math.floor(Date.now() / 1000);
  const gb = 1024 ** 3;
  const usage = { transfer_enable: 100 * gb, u: 40 * gb, d: 52 * gb, expired_at: now + 2 * DAY + 3600 };
  await panel.setState({
    subscription: { status: 200, body: subscription(await freePort(), await freePort()) },
    user: { subscribe: usage, info: { transfer_enable: usage.transfer_enable, upload_traffic: usage.u, download_traffic: usage.d, expired_at: usage.expired_at } },
    shop: {
      orders: [0, 1, 2].map((i) => ({
        id: i + 1, user_id: 1, plan_id: 1, coupon_id: null, type: 1, period: "month_price", trade_no: `T10${i}`, callback_no: null,
        total_amount: 1500, balance_amount: null, discount_amount: null, status: i === 0 ? 0 : 3, commission_status: 0,
        commission_balance: 0, paid_at: i === 0 ? null : 1765929600, created_at: 1765843200, updated_at: 1765843200,
      })),
    },
    notices: [
      { id: 2, title: "Maintenance", content: "<p>Servers <b>restart</b> tonight.</p>", show: 1, img_url: null, tags: ["ops"], created_at: 1765929600, updated_at: 1765929600 },
      { id: 1, title: "Welcome", content: "Plain text\nwith a second line.", show: 1, img_url: null, tags: [], created_at: 1765843200, updated_at: 1765843200 },
    ],
  });
}

async function signedIn(driver, theme) {
  await driver.get(PAGE);
  await visible(driver, "[data-testid=login-view]");
  await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", "en");`, theme);
  await driver.navigate().refresh();
  await signIn(driver);
}

const firstScreen = {
  name: "first-screen",
  panel: panelState,
  open: async (driver) => {
    await driver.get(PAGE);
    await visible(driver, "[data-testid=login-view]");
    await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", "6"); localStorage.setItem("Tessavorn-language", "en");`);
    await driver.navigate().refresh();
    await visible(driver, "[data-testid=login-view]");
  },
  steps: [
    { name: "sign-in-to-register", watch: ["[data-testid=login-view]", "[data-testid=register-view]"], action: press("[data-testid=login-view] p.mt-8 button") },
    { name: "register-to-sign-in", watch: ["[data-testid=register-view]", "[data-testid=login-view]"], action: press("[data-testid=register-view] p.mt-8 button") },
    {
      name: "sign-in-email-to-password",
      before: async (driver) => (await visible(driver, "#login-email")).sendKeys("user@example.com"),
      watch: ["[data-testid=login-view] form"],
      action: press("[data-testid=login-view] button[type=submit]"),
    },
    {
      name: "sign-in-refused-toast",
      before: async (driver) => (await visible(driver, "#login-password")).sendKeys("wrong"),
      watch: ["[data-testid=toast-stack] > *:nth-child(1)"],
      action: press("[data-testid=login-view] button[type=submit]"),
      awaited: true,
    },
    {
      name: "signed-in-banner",
      before: async (driver) => {
        const field = await visible(driver, "#login-password");
        await field.clear();
        await field.sendKeys("correct horse");
        await click(driver, "[data-testid=login-view] button[type=submit]");
        await visible(driver, "[data-testid=dashboard]");
        await visible(driver, "[data-testid=user-alert-expiring_soon]");
      },
      watch: ["[data-testid=user-alert-traffic_90]", "[data-testid=user-alert-expiring_soon]"],
      action: press("[data-testid=user-alert-traffic_90] button"),
    },
  ],
};

const dashboard = {
  name: "dashboard",
  panel: panelState,
  open: async (driver) => {
    await signedIn(driver, "6");
    await visible(driver, "[data-testid=dashboard]");
    await visible(driver, "[data-testid=connect-button]");
  },
  steps: [
    { name: "settings-open", watch: ["[data-testid=settings-panel]"], action: press("[data-testid=menu-settings]") },
    { name: "settings-menu-open", watch: ["[data-testid=settings-theme-menu]"], action: press("[data-testid=settings-theme]") },
    { name: "settings-menu-close", watch: ["[data-testid=settings-theme-menu]"], action: press("[data-testid=settings-theme]") },
    { name: "settings-close", watch: ["[data-testid=settings-panel]"], action: press("[data-testid=settings-panel] [data-testid=panel-close]") },
    { name: "rules-open", watch: ["[data-testid=rules-panel]"], action: press("[data-testid=menu-rules]"), after: async (d) => visible(d, "[data-testid=rules-add-toggle]") },
    { name: "rules-form-open", watch: ["[data-testid=rules-panel] div:has(> [data-testid=rules-form])", "[data-testid=rules-body]"], action: press("[data-testid=rules-add-toggle]") },
    { name: "rules-form-close", watch: ["[data-testid=rules-panel] div:has(> [data-testid=rules-form])", "[data-testid=rules-body]"], action: press("[data-testid=rules-add-toggle]") },
    { name: "rules-close", watch: ["[data-testid=rules-panel]"], action: press("[data-testid=rules-panel] [data-testid=panel-close]") },
    { name: "orders-open", watch: ["[data-testid=orders-panel]"], action: openView("orders"), after: async (d) => visible(d, "[data-testid=order-row]") },
    { name: "order-expand", watch: ["[data-testid=order-details]", "[data-testid=order-card]:nth-child(2)"], action: press("[data-testid=order-row]") },
    { name: "order-collapse", watch: ["[data-testid=order-details]", "[data-testid=order-card]:nth-child(2)"], action: press("[data-testid=order-row]") },
    { name: "order-cancel-dialog", watch: ["[data-testid=cancel-dialog]", "[data-testid=cancel-dialog] > div"], action: press("[data-testid=order-cancel]") },
    { name: "order-cancel-dialog-close", watch: ["[data-testid=cancel-dialog]", "[data-testid=cancel-dialog] > div"], action: press("[data-testid=cancel-dialog]") },
    { name: "orders-close", watch: ["[data-testid=orders-panel]"], action: press("[data-testid=orders-panel] [data-testid=panel-close]") },
    { name: "notices-open", watch: ["[data-testid=notices-panel]"], action: openView("notices"), after: async (d) => visible(d, "[data-testid=notice-head]") },
    { name: "notice-switch", watch: ["[data-testid=notice-card]:nth-child(1) .overflow-hidden", "[data-testid=notice-card]:nth-child(2)"], action: press("[data-testid=notice-card]:nth-child(2) [data-testid=notice-head]") },
    { name: "notices-close", watch: ["[data-testid=notices-panel]"], action: press("[data-testid=notices-panel] [data-testid=panel-close]") },
    { name: "shop-open", watch: ["[data-testid=shop-panel]"], action: openView("shop"), after: async (d) => visible(d, "[data-testid=plan-card]") },
    { name: "plan-hover", watch: ["[data-testid=plan-card]"], action: pointer("[data-testid=plan-card]", "pointerenter") },
    { name: "plan-leave", watch: ["[data-testid=plan-card]"], action: pointer("[data-testid=plan-card]", "pointerleave") },
    { name: "plan-select-bar", watch: ["[data-testid=shop-bottom-bar]"], action: press("[data-testid=plan-card]") },
    { name: "gift-card-open", watch: ["[data-testid=gift-card-modal]", "[data-testid=gift-card-modal] > div"], action: press("[data-testid=open-gift-card]") },
    { name: "gift-card-close", watch: ["[data-testid=gift-card-modal]", "[data-testid=gift-card-modal] > div"], action: press("[data-testid=gift-card-modal]") },
    { name: "shop-close", watch: ["[data-testid=shop-panel]"], action: press("[data-testid=shop-close]") },
    {
      name: "connect-face",
      watch: ["[data-testid=connect-face-disconnected]", "[data-testid=connect-face-connecting]"],
      action: press("[data-testid=connect-button]"),
      limit: 700,
      after: async (d) => visible(d, "[data-testid=disconnect-button]"),
    },
  ],
};

const narrow = {
  name: "narrow",
  narrow: true,
  panel: panelState,
  open: async (driver) => {
    await signedIn(driver, "10");
    await sizeWindowUntil(driver, NARROW, "window.innerWidth < 768", "the page never became narrow");
    await visible(driver, "[data-testid=mobile-home]");
    await visible(driver, "[data-testid=usage-card]");
  },
  steps: [
    { name: "tab-to-servers", watch: ["div:has(> [data-testid=mobile-tab-home])", "[data-testid=tab-indicator]"], action: press("[data-testid=tab-countries]"), after: async (d) => visible(d, "[data-testid=country-head]") },
    { name: "country-expand", watch: ["[data-testid=country-card] .overflow-hidden", "[data-testid=country-head] .flex:last-child"], action: press("[data-testid=country-head]") },
    { name: "country-collapse", watch: ["[data-testid=country-card] .overflow-hidden", "[data-testid=country-head] .flex:last-child"], action: press("[data-testid=country-head]") },
    { name: "tab-to-account", watch: ["div:has(> [data-testid=mobile-node-list])", "[data-testid=tab-indicator]"], action: press("[data-testid=tab-settings]"), after: async (d) => visible(d, "[data-testid=account-card]") },
    { name: "language-sheet-open", watch: ["[data-testid=language-shade]", "[data-testid=language-sheet]"], action: press("[data-testid=account-language]") },
    { name: "language-sheet-close", watch: ["[data-testid=language-shade]", "[data-testid=language-sheet]"], action: press("[data-testid=language-shade]") },
    { name: "sign-out-press", watch: ["[data-testid=account-sign-out]"], action: pointer("[data-testid=account-sign-out]", "pointerdown") },
    { name: "sign-out-release", watch: ["[data-testid=account-sign-out]"], action: `(${release}, document.querySelector("[data-testid=account-sign-out]"))` },
    { name: "orders-narrow-open", watch: ["[data-testid=orders-panel]"], action: press("[data-testid=account-orders]"), after: async (d) => visible(d, "[data-testid=order-row]") },
    { name: "orders-narrow-close", watch: ["[data-testid=orders-panel]"], action: press("[data-testid=orders-panel] [data-testid=panel-close]") },
    { name: "support-open", watch: ["[data-testid=support-panel]"], action: press("[data-testid=account-support]") },
    { name: "support-close", watch: ["[data-testid=support-panel]"], action: press("[data-testid=support-panel] [data-testid=panel-close], [data-testid=support-panel] header button:last-child") },
    { name: "tab-to-home", watch: ["div:has(> [data-testid=account-page])", "[data-testid=tab-indicator]"], action: press("[data-testid=tab-home]"), after: async (d) => visible(d, "[data-testid=usage-card]") },
    { name: "usage-card-press", watch: ["div:has(> [data-testid=usage-card])"], action: pointer("[data-testid=usage-card]", "pointerdown") },
    { name: "usage-card-release", watch: ["div:has(> [data-testid=usage-card])"], action: release },
    { name: "details-open", watch: ["[data-testid=connection-details]"], action: press("[data-testid=usage-card]") },
    {
      name: "details-close",
      watch: ["[data-testid=connection-details]"],
      action: press("[data-testid=connection-details] button"),
      after: async (d) => gone(d, "[data-testid=connection-details]"),
    },
    { name: "tab-to-shop", watch: ["div:has(> [data-testid=mobile-tab-home])", "[data-testid=tab-indicator]"], action: press("[data-testid=tab-shop]"), after: async (d) => visible(d, "[data-testid=mobile-plan-card]") },
    { name: "mobile-shop-detail", watch: ["[data-testid=mobile-shop] [data-screen]"], action: press("[data-testid=mobile-plan-card]") },
  ],
};

export const scenarios = [firstScreen, dashboard, narrow];
