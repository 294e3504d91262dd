// How the screens look in the real window: text contrast measured inside the page in every theme (the desktop's
// sign-in, dashboard, shop and settings, its invitations, orders, notices, traffic log, rules and connections, the
// phone's home and shop), and in a light and a dark theme text size
// on screen at the automatic scale, labels that wrap rather than cut, the decorations in place, toasts that read
// whole and lie over no control in any frame while they come and go (over the shop at 0.5, 0.75 and 1 in four
// languages, light and dark) and over no text where there is room, and, where the page is painted on the CPU, no
// endless animation running. Screenshots go to artifacts/looks-*.png.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { atScale, freePort, makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { LOW_CONTRAST } from "./contrast.mjs";
import { WAIT_MS, click, command, fill, gone, settled, signIn, sizeWindowUntil, visible } from "./page.mjs";
import { controlsUnderToasts, startToastWatch, stopToastWatch, textsUnderToasts } from "./toastWatch.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";
const THEMES = [
  ["10", "light"],
  ["6", "dark"],
];
const THEME_COUNT = 20;
const EVERY_THEME = Array.from({ length: THEME_COUNT }, (_, index) => [String(index), `theme-${index}`]);
const LEAST_CONTRAST = 4.5;
const LEAST_TEXT_PX = 11;

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

// The texts below the least contrast once the views' entrance fades are waited out (a text fading in reads faint).
async function lowContrast(driver) {
  let low = [];
  await driver
    .wait(async () => (low = await driver.executeScript(LOW_CONTRAST, LEAST_CONTRAST)).length === 0, 5000)
    .catch(() => {});
  return low;
}

async function noLowContrast(driver, view) {
  assert.deepEqual(await lowContrast(driver), [], `${view}: texts below ${LEAST_CONTRAST}:1`);
}

// Faint texts gathered over many views, so that one run over all themes names every one of them.
function faintTexts() {
  const faint = [];
  return {
    faint,
    audit: async (driver, view) => {
      for (const low of await lowContrast(driver)) faint.push({ view, ...low });
    },
  };
}

// Shown toasts whose text is not whole: cut by their card or their line, by the stack's column or by the window.
const CUT_TOASTS = `
  const stack = document.querySelector("[data-testid=toast-stack]")?.getBoundingClientRect();
  const out = [];
  for (const toast of document.querySelectorAll("[data-testid=toast]")) {
    const r = toast.getBoundingClientRect();
    const name = toast.innerText.split("\\n")[0];
    if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) out.push(name + ": beyond the window");
    if (stack && (r.bottom > stack.bottom + 0.5 || r.right > stack.right + 0.5)) out.push(name + ": beyond the stack");
    for (const el of [toast, ...toast.querySelectorAll("p, span")]) {
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push(name + ": cut in " + el.tagName);
    }
  }
  return out;
`;

// Once the stack has come to rest, with a toast there where one must be: it covers no control and every toast's
// text reads whole.
async function noControlUnderToasts(driver, what, { mustShow = false } = {}) {
  if (mustShow) await visible(driver, "[data-testid=toast]");
  await settled(driver, "[data-testid=toast-stack]");
  assert.deepEqual(await controlsUnderToasts(driver), [], `${what}: controls under a toast`);
  assert.deepEqual(await driver.executeScript(CUT_TOASTS), [], `${what}: toasts not shown whole`);
}

// The web view's zoom: the page lays out in its own pixels, the window shows them at this factor.
const ZOOM = "return window.outerWidth / window.innerWidth";

// Shown texts smaller than `arguments[0]` pixels on screen at the zoom `arguments[1]`.
const SMALL_TEXT = `
  const [least, zoom] = arguments;
  const small = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || !node.textContent.trim() || el.getClientRects().length === 0) continue;
    const px = parseFloat(getComputedStyle(el).fontSize) * zoom;
    if (px < least - 0.05) small.push(node.textContent.trim().slice(0, 30) + " " + px.toFixed(1) + "px");
  }
  return small;`;

// Endless animations running in the page (CSS and scripted ones the engine runs), but spinners.
const ENDLESS = `return document.getAnimations()
  .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations === Infinity)
  .filter((a) => !a.effect?.target?.closest?.(".animate-spin"))
  .map((a) => (a.animationName ?? "script") + " on " + (a.effect?.target?.getAttribute?.("class") ?? "").slice(0, 60));`;

// Whether a flag emoji draws in colour with the page's font (a missing colour emoji font draws an empty box).
const FLAG_IN_COLOUR = `
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 48;
  const ctx = canvas.getContext("2d");
  ctx.font = "32px " + getComputedStyle(document.body).fontFamily;
  ctx.fillText("\u{1F1EF}\u{1F1F5}", 4, 38);
  const px = ctx.getImageData(0, 0, 48, 48).data;
  for (let i = 0; i < px.length; i += 4) {
    if (px[i + 3] > 128 && px[i] - Math.max(px[i + 1], px[i + 2]) > 100) return true;
  }
  return false;`;

// Sizes the window as a phone until the page expression `ready` holds. Asked again, paced, until it does: the
// page's own scale can size the window back to the desktop some time after a reload.
async function asPhone(driver, ready, failure) {
  await sizeWindowUntil(driver, { width: 400, height: 800 }, `window.innerWidth < 768 && (${ready})`, failure);
}

// A page expression that picks the phone tab `tab` and holds once `shown` is in the page.
function tabShowing(tab, shown) {
  return `(document.querySelector("[data-testid=${tab}]")?.click(), !!document.querySelector("[data-testid=${shown}]"))`;
}

async function setTheme(driver, index) {
  await driver.executeScript(`localStorage.setItem("Tessavorn-language", "en"); localStorage.setItem("Tessavorn-theme-index", arguments[0]);`, index);
  await driver.navigate().refresh();
}

test("the desktop screens read well in a light and a dark theme, at the automatic scale, and stand still without a GPU", { timeout: 400000 }, async () => {
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        for (const [index, name] of THEMES) {
          await setTheme(driver, index);
          await visible(driver, "[data-testid=login-view]");
          await noLowContrast(driver, `sign-in, ${name}`);
          const pane = await driver.executeScript("return getComputedStyle(document.querySelector('[data-testid=auth-form-pane]')).backdropFilter");
          assert.match(pane, /blur/);
          await saveScreenshot(driver, `looks-sign-in-${name}.png`);
        }
        assert.equal(await driver.executeScript(FLAG_IN_COLOUR), true, "flag emoji draw in colour");
        await signIn(driver);
        await visible(driver, "[data-testid=side-menu]");
        const cpu = await driver.executeScript("return document.documentElement.classList.contains('cpu-painting')");

        for (const [index, name] of THEMES) {
          await setTheme(driver, index);
          await visible(driver, "[data-testid=connect-button]");
          await noLowContrast(driver, `dashboard, ${name}`);
          await saveScreenshot(driver, `looks-dashboard-${name}.png`);
          await click(driver, "[data-testid=menu-settings]");
          await visible(driver, "[data-testid=settings-traffic]");
          await noLowContrast(driver, `settings, ${name}`);
          // The usage bar's track shows against the panel.
          const track = await driver.executeScript(
            "const bar = document.querySelector('[data-testid=settings-traffic-bar]').parentElement; return getComputedStyle(bar).backgroundColor",
          );
          assert.doesNotMatch(track, /^rgba\(255, 255, 255/, "the track is not white, which a light panel hides");
          await saveScreenshot(driver, `looks-settings-${name}.png`);
          await click(driver, "[data-testid=panel-close]");
          await click(driver, "[data-testid=shop-teaser] button");
          await visible(driver, "[data-testid=plan-card]");
          await noLowContrast(driver, `shop, ${name}`);
          await saveScreenshot(driver, `looks-shop-${name}.png`);
          await click(driver, "[data-testid=shop-close]");

          // A toast over a panel and then over the dashboard: it covers no control and hides what is under it.
          await click(driver, "[data-testid=menu-invite]");
          await visible(driver, "[data-testid=invite-panel]");
          await driver.executeScript(
            "document.querySelector('[data-testid=invite-generate], [data-testid=invite-generate-large]').click()",
          );
          await visible(driver, "[data-testid=toast]");
          await noControlUnderToasts(driver, `invite, ${name}`, { mustShow: true });
          await saveScreenshot(driver, `looks-toast-invite-${name}.png`);
          const faintToast = (await lowContrast(driver)).filter((low) => /\btoast\b/.test(low.where));
          assert.deepEqual(faintToast, [], `toast over the invite panel, ${name}: texts below ${LEAST_CONTRAST}:1`);
          await click(driver, "[data-testid=panel-close]");
          await gone(driver, "[data-testid=invite-panel]");
          await noControlUnderToasts(driver, `dashboard, ${name}`);
          assert.deepEqual(await textsUnderToasts(driver, "[data-testid=connect-panel]"), [], `dashboard, ${name}: the connect card under a toast`);
          if ((await driver.executeScript("return document.querySelectorAll('[data-testid=toast]').length")) > 0) {
            await saveScreenshot(driver, `looks-toast-dashboard-${name}.png`);
          }
          await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('[data-testid=toast]').length")) === 0, WAIT_MS);
        }

        // Connected and left alone: the clock and the graph move, nothing else where the page is painted on the CPU.
        await click(driver, "[data-testid=connect-button]");
        await driver.wait(
          async () => (await driver.executeScript("return document.querySelector('[data-testid=dashboard]')?.dataset.state")) === "connected",
          WAIT_MS,
          "never connected",
        );
        await visible(driver, "[data-testid=shop-teaser].rotating-border-gradient");
        if (cpu) assert.deepEqual(await driver.executeScript(ENDLESS), []);
        else assert.ok((await driver.executeScript(ENDLESS)).length > 0, "the decorations move where the page is composited");

        // Text on screen at the automatic scale this display gives, and side-menu labels that wrap whole.
        const zoom = await driver.executeScript(ZOOM);
        assert.ok(zoom < 1, `the automatic scale of this display is below 1 (${zoom})`);
        assert.deepEqual(await driver.executeScript(SMALL_TEXT, LEAST_TEXT_PX, zoom), []);
        await driver.executeScript(`localStorage.setItem("Tessavorn-language", "ru");`);
        await driver.navigate().refresh();
        await visible(driver, "[data-testid=side-menu]");
        const cut = await driver.executeScript(
          "return [...document.querySelectorAll('[data-testid=side-menu] button span')].filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.innerText)",
        );
        assert.deepEqual(cut, []);
        await saveScreenshot(driver, "looks-side-menu-ru.png");
      },
      { home, env: panel.clientEnv(home) },
    );
  } finally {
    home.remove();
  }
});

const toastCount = (driver) => driver.executeScript("return document.querySelectorAll('[data-testid=toast]').length");

// Presses `css` and waits for the toast it raises.
async function pressForToast(driver, css) {
  const before = (await driver.executeScript("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.dataset.toastId)")).at(-1);
  await click(driver, css);
  await driver.wait(
    async () => (await driver.executeScript("return [...document.querySelectorAll('[data-testid=toast]')].map((t) => t.dataset.toastId)")).at(-1) !== before,
    WAIT_MS,
    `no toast after ${css}`,
  );
}

// Refusals of a gift card in the shop's dialog (the phone's where `phone`), the dialog closed over the toasts, then
// on the desktop an invalid coupon checked twice: toasts coming while others stand, over a page that changes
// under them.
async function toastsInTheShop(driver, phone = false) {
  const id = (name) => `[data-testid=${phone ? "mobile-" : ""}${name}]`;
  if (!phone) await click(driver, "[data-testid=plan-card]");
  await click(driver, id("open-gift-card"));
  await fill(driver, id("gift-card-input"), "NOT-A-CARD");
  for (let press = 0; press < (phone ? 3 : 1); press += 1) await pressForToast(driver, id("gift-card-redeem"));
  const dialog = phone ? id("gift-card") : id("gift-card-modal");
  await click(driver, `${dialog} button[aria-label]`);
  await gone(driver, dialog);
  if (phone) return;
  await fill(driver, "[data-testid=coupon-input]", "NOT-A-COUPON");
  for (let press = 0; press < 2; press += 1) await pressForToast(driver, "[data-testid=coupon-verify]");
}

// Closes the toasts one at a time, each once the stack has come to rest, until none is left: those that waited
// come in their turn.
async function closeToasts(driver) {
  while ((await toastCount(driver)) > 0) {
    await settled(driver, "[data-testid=toast-stack]");
    await driver.executeScript("document.querySelector('[data-testid=toast] button[aria-label]')?.click()");
  }
}

async function watchedToasts(driver, what, raise) {
  await startToastWatch(driver);
  await raise();
  await noControlUnderToasts(driver, what, { mustShow: true });
  return async (extra = async () => {}) => {
    await extra();
    await closeToasts(driver);
    const { problems, frames } = await stopToastWatch(driver);
    assert.deepEqual(problems, [], `${what}: seen in ${frames} frames while the toasts came and went`);
    assert.ok(frames > 10, `${what}: only ${frames} frames watched`);
  };
}

// The shop at `scale` in each language and theme: toasts over it cover no control in any frame while they come and
// go, stay where they were put while they stand, read whole, and keep clear again once the window is resized.
async function toastsOverTheShop(cases, { phone = false } = {}) {
  const home = makeHome();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        await signIn(driver);
        await visible(driver, "[data-testid=side-menu]");
        for (const [language, [index, theme], scale] of cases) {
          const what = `shop at ${scale}, ${language}, ${theme}`;
          await driver.executeScript(
            `localStorage.setItem("Tessavorn-language", arguments[0]); localStorage.setItem("Tessavorn-theme-index", arguments[1]);`,
            language,
            index,
          );
          await atScale(driver, scale);
          await click(driver, "[data-testid=shop-teaser] button");
          await visible(driver, "[data-testid=plan-card]");
          await settled(driver, "[data-testid=shop-panel]");
          const done = await watchedToasts(driver, what, () => toastsInTheShop(driver));
          const form = await driver.executeScript("return document.querySelector('[data-testid=toast-stack]').dataset.form");
          await saveScreenshot(driver, `looks-shop-toasts-${scale}-${language}-${theme}.png`);
          const faintToast = (await lowContrast(driver)).filter((low) => /\btoast\b/.test(low.where));
          assert.deepEqual(faintToast, [], `${what}: toast texts below ${LEAST_CONTRAST}:1 (${form})`);
          // The window made larger while they show: placed again, still clear and whole.
          await done(async () => {
            const wide = await driver.executeScript("return innerWidth");
            await command(driver, "plugin:window|set_size", { width: 700, height: 460 });
            await driver.wait(async () => (await driver.executeScript("return innerWidth")) !== wide, WAIT_MS, "the window was not resized");
            await noControlUnderToasts(driver, `${what}, resized`);
          });
        }
        if (!phone) return;
        // The phone's shop, in the last language (a window of phone size is one only at the larger scales).
        await asPhone(driver, tabShowing("tab-shop", "mobile-plan-card"), "the phone shop never showed its plans");
        const done = await watchedToasts(driver, "phone shop", () => toastsInTheShop(driver, true));
        await saveScreenshot(driver, "looks-shop-toasts-phone-dark.png");
        await done();
      },
      { home, env: panel.clientEnv(home) },
    );
  } finally {
    home.remove();
  }
}

const LANGUAGES = ["en", "zh-CN", "ru", "de"];

test("toasts over the shop at the smallest scale cover no control in any frame and read whole, in four languages, light and dark, and after a resize", { timeout: 500000 }, async () => {
  await toastsOverTheShop(LANGUAGES.flatMap((language) => THEMES.map((theme) => [language, theme, 0.5])));
});

test("toasts over the shop at 0.75 and 1 cover no control in any frame and read whole, in four languages, light and dark, and on the phone", { timeout: 500000 }, async () => {
  await toastsOverTheShop([...LANGUAGES.flatMap((language) => THEMES.map((theme) => [language, theme, 0.75])), ["zh-CN", THEMES[1], 1]], { phone: true });
});

test("every theme's sign-in view, dashboard, shop and settings read at 4.5:1, buttons on the theme's colour included", { timeout: 600000 }, async () => {
  const home = makeHome();
  const { faint, audit } = faintTexts();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        for (const [index] of EVERY_THEME) {
          await setTheme(driver, index);
          // With an address typed the button is enabled, and drawn on the theme's colour.
          await (await visible(driver, "#login-email")).sendKeys("user@example.com");
          await audit(driver, `sign-in, theme ${index}`);
          await saveScreenshot(driver, `looks-theme-${index}-sign-in.png`);
        }
        await signIn(driver);
        await visible(driver, "[data-testid=side-menu]");
        for (const [index] of EVERY_THEME) {
          await setTheme(driver, index);
          await visible(driver, "[data-testid=connect-button]");
          await audit(driver, `dashboard, theme ${index}`);
          await saveScreenshot(driver, `looks-theme-${index}-dashboard.png`);
          await click(driver, "[data-testid=shop-teaser] button");
          await visible(driver, "[data-testid=plan-card]");
          await audit(driver, `shop, theme ${index}`);
          // The gift card's redeem button, enabled by a typed code, on its yellow-to-orange fill.
          await click(driver, "[data-testid=open-gift-card]");
          await (await visible(driver, "[data-testid=gift-card-input]")).sendKeys("GIFT");
          await audit(driver, `gift card, theme ${index}`);
          await click(driver, "[data-testid=gift-card-modal] button[aria-label]");
          await gone(driver, "[data-testid=gift-card-modal]");
          await click(driver, "[data-testid=shop-close]");
          await click(driver, "[data-testid=menu-settings]");
          await visible(driver, "[data-testid=settings-traffic]");
          await audit(driver, `settings, theme ${index}`);
          await click(driver, "[data-testid=panel-close]");
        }
      },
      { home, env: panel.clientEnv(home) },
    );
    assert.deepEqual(faint, [], `texts below ${LEAST_CONTRAST}:1`);
  } finally {
    home.remove();
  }
});

test("the phone home and shop read well in every theme", { timeout: 600000 }, async () => {
  const home = makeHome();
  const { faint, audit } = faintTexts();
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await signIn(driver);
        await visible(driver, "[data-testid=side-menu]");
        for (const [index, name] of EVERY_THEME) {
          await setTheme(driver, index);
          // The usage card carries its moving light strip (it stands still where the page is painted on the CPU).
          await asPhone(
            driver,
            "document.querySelectorAll('[data-testid=usage-card] .light-strip-animated').length === 1",
            "the phone home never showed with the usage card's light strip",
          );
          await audit(driver, `phone home, ${name}`);
          await saveScreenshot(driver, `looks-phone-home-${name}.png`);
          await asPhone(driver, tabShowing("tab-shop", "mobile-plan-card"), "the phone shop never showed its plans");
          await audit(driver, `phone shop, ${name}`);
          await saveScreenshot(driver, `looks-phone-shop-${name}.png`);
          await click(driver, "[data-testid=mobile-open-gift-card]");
          await (await visible(driver, "[data-testid=mobile-gift-card-input]")).sendKeys("GIFT");
          await audit(driver, `phone gift card, ${name}`);
          await saveScreenshot(driver, `looks-phone-gift-card-${name}.png`);
          await click(driver, "[data-testid=mobile-gift-card] button[aria-label]");
          await gone(driver, "[data-testid=mobile-gift-card]");
          await asPhone(driver, tabShowing("tab-home", "usage-card"), "the phone home never came back");
        }
      },
      { home, env: panel.clientEnv(home) },
    );
    assert.deepEqual(faint, [], `texts below ${LEAST_CONTRAST}:1`);
  } finally {
    home.remove();
  }
});

const panelOrder = (tradeNo, status, extra = {}) => ({
  id: Number(tradeNo.replace(/\D/g, "")),
  user_id: 1,
  plan_id: 1,
  coupon_id: null,
  type: 1,
  callback_no: null,
  commission_status: 0,
  commission_balance: 0,
  updated_at: 1765929600,
  period: "month_price",
  trade_no: tradeNo,
  total_amount: 1500,
  balance_amount: null,
  discount_amount: null,
  status,
  paid_at: status === 0 || status === 2 ? null : 1765930000,
  created_at: 1765929600,
  ...extra,
});

// Every status and figure the account panels colour: each order status, a discount and a balance deduction, a
// commission being confirmed, an available and a used code, notices and a traffic log.
const PANEL_STATE = {
  shop: {
    orders: [
      panelOrder("T200", 0, { discount_amount: 300, balance_amount: 200 }),
      panelOrder("T201", 1, { balance_amount: 500 }),
      panelOrder("T202", 2),
      panelOrder("T203", 3, { total_amount: 0, balance_amount: 1200 }),
      panelOrder("T204", 4),
      panelOrder("T205", 9),
    ],
  },
  invite: {
    codes: [
      { id: 1, user_id: 1, code: "OPEN1", status: 1, pv: 4, created_at: 1765929600, updated_at: 1765929600 },
      { id: 2, user_id: 1, code: "USED1", status: 0, pv: 9, created_at: 1765929600, updated_at: 1765929600 },
    ],
    stat: [3, 4200, 1500, 25, 800],
  },
  notices: [
    { id: 2, title: "Maintenance window", content: "<p>Servers <b>restart</b> tonight. <a href='https://example.invalid/'>details</a></p>", show: 1, img_url: null, tags: ["ops"], created_at: 1765929600, updated_at: 1765929600 },
    { id: 1, title: "Welcome", content: "Plain text", show: 1, img_url: null, tags: [], created_at: 1765700000, updated_at: 1765700000 },
  ],
  traffic_log: [
    { u: 1048576, d: 10485760, record_at: 1765927800, user_id: 1, server_rate: "1.00" },
    { u: 524288, d: 1048576, record_at: 1765800000, user_id: 1, server_rate: "1.00" },
  ],
};

// A subscription whose rules and connections fill the rules editor and the connections panel.
async function panelSubscription() {
  const [mixed, controller] = [await freePort(), await freePort()];
  return [
    `mixed-port: ${mixed}`,
    `external-controller: 127.0.0.1:${controller}`,
    "proxies:",
    `  - {name: "HK 01", type: ss, server: 127.0.0.1, port: 8401, cipher: aes-128-gcm, password: pw}`,
    "proxy-groups:",
    `  - {name: Proxy, type: select, proxies: ["HK 01"]}`,
    "rules:",
    "  - DOMAIN-SUFFIX,ads.example,REJECT",
    "  - DOMAIN,api.example.com,Proxy",
    "  - MATCH,Proxy",
    "x-test-connections:",
    `  - {id: conn-video, upload: 2000, download: 50000, chains: ["HK 01", Proxy], metadata: {host: video.example.com, destinationPort: "443"}, x-test-rate: {upload: 3000, download: 250000}}`,
    `  - {id: conn-api, upload: 500, download: 800, chains: [DIRECT], metadata: {host: api.example.com}}`,
    "",
  ].join("\n");
}

test("every theme's invitations, orders, notices, traffic log, rules and connections read at 4.5:1", { timeout: 900000 }, async () => {
  const home = makeHome();
  const own = await startPanel();
  const { faint, audit } = faintTexts();
  await own.setState({ ...PANEL_STATE, subscription: { status: 200, body: await panelSubscription() } });
  // Rules of the user's own, first and last, shown with their badges among the subscription's.
  const appDir = join(home.path, "config", "com.lumeth.Tessavorn");
  mkdirSync(appDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(appDir, "custom_rules.json"), JSON.stringify({ prepend: ["DOMAIN,first.example,DIRECT"], append: ["DOMAIN,own.example,DIRECT"], delete: [] }), { mode: 0o600 });
  const open = async (driver, button, shown) => {
    await click(driver, `[data-testid=${button}]`);
    await visible(driver, shown);
  };
  const close = async (driver) => {
    await click(driver, "[data-testid=panel-close]");
    await gone(driver, "[data-testid=panel-close]");
  };
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await signIn(driver);
        await visible(driver, "[data-testid=side-menu]");
        for (const [index] of EVERY_THEME) {
          await setTheme(driver, index);
          await visible(driver, "[data-testid=side-menu]");
          await open(driver, "menu-invite", "[data-testid=invite-code][data-code=USED1]");
          await visible(driver, "[data-testid=invite-pending]");
          await audit(driver, `invitations, theme ${index}`);
          await saveScreenshot(driver, `looks-theme-${index}-invite.png`);
          await close(driver);
          for (const [service, shown, name] of [
            ["orders", "[data-testid=order-card][data-trade-no=T205]", "orders"],
            ["notices", "[data-testid=notice-html]", "notices"],
            ["traffic-log", "[data-testid=traffic-day]", "traffic log"],
          ]) {
            await open(driver, "menu-settings", "[data-testid=service-orders]");
            await open(driver, `service-${service}`, shown);
            if (service === "orders") {
              await click(driver, "[data-testid=order-card][data-trade-no=T200] [data-testid=order-row]");
              await visible(driver, "[data-testid=order-details]");
              await click(driver, "[data-testid=order-card][data-trade-no=T201] [data-testid=order-row]");
            }
            await audit(driver, `${name}, theme ${index}`);
            await saveScreenshot(driver, `looks-theme-${index}-${service}.png`);
            await close(driver);
          }
          await open(driver, "menu-rules", "[data-testid=rule-row]");
          await audit(driver, `rules, theme ${index}`);
          await saveScreenshot(driver, `looks-theme-${index}-rules.png`);
          await close(driver);
          await open(driver, "menu-killswitch", "[data-testid=connection-row]");
          await audit(driver, `connections, theme ${index}`);
          await saveScreenshot(driver, `looks-theme-${index}-connections.png`);
          await close(driver);
        }
      },
      { home, env: own.clientEnv(home) },
    );
    writeFileSync(join(process.env.TESSAVORN_E2E_ARTIFACTS ?? home.path, "looks-panels-faint.json"), JSON.stringify(faint, null, 1));
    assert.deepEqual(faint, [], `texts below ${LEAST_CONTRAST}:1`);
  } finally {
    await own.stop();
    home.remove();
  }
});

