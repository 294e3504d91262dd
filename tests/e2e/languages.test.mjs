// The desktop window in English, Russian, German and Chinese, dark and light: the side panels show no Chinese
// outside the user's data in English, in the long-worded languages every label stays inside its panel and no word
// breaks but at a syllable, and the node list's country and server names read whole, its rows apart and its menus'
// labels inside their boxes, at the display's own scale and at the smallest automatic one; at 0.75 and 0.5 the
// traffic log, the shop and the left column read whole (no text cut or drawn under a bar) and the column scrolls
// clear of the window's buttons.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { atScale, freePort, makeHome, saveScreenshot, withClient } from "./harness.mjs";
import { WAIT_MS, animationsDone, click, command, count, gone, settled, signIn, signInViewIn, sizeWindowUntil, text, visible } from "./page.mjs";
import { startPanel } from "./standins.mjs";

const PAGE = "app://main/index.html";
const CJK = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;


async function subscription() {
  const [mixed, controller] = [await freePort(), await freePort()];
  return [
    `mixed-port: ${mixed}`,
    `external-controller: 127.0.0.1:${controller}`,
    "proxies:",
    `  - {name: "香港 01", type: ss, server: 127.0.0.1, port: 8401, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "日本 01", type: ss, server: 127.0.0.1, port: 8402, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "Hong Kong Premium 01", type: ss, server: 127.0.0.1, port: 8403, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "Hong Kong Premium 02", type: ss, server: 127.0.0.1, port: 8404, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "Los Angeles Streaming 01", type: ss, server: 127.0.0.1, port: 8405, cipher: aes-128-gcm, password: pw}`,
    `  - {name: "New York Streaming 02", type: ss, server: 127.0.0.1, port: 8406, cipher: aes-128-gcm, password: pw}`,
    "proxy-groups:",
    `  - {name: Proxy, type: select, proxies: ["香港 01", "日本 01", "Hong Kong Premium 01", "Hong Kong Premium 02", "Los Angeles Streaming 01", "New York Streaming 02"]}`,
    "rules:",
    "  - DOMAIN-SUFFIX,ads.example,REJECT",
    "  - MATCH,Proxy",
    "x-test-connections:",
    `  - {id: conn-api, upload: 500, download: 800, chains: [DIRECT], metadata: {host: api.example.com}}`,
    "",
  ].join("\n");
}

let panel;
before(async () => {
  panel = await startPanel();
});
after(async () => {
  await panel?.stop();
});

// The panels a user opens from the dashboard: how to open each, the element it shows, how to leave it.
const PANELS = [
  ["settings", ["[data-testid=menu-settings]"], "[data-testid=settings-panel]"],
  ["rules", ["[data-testid=menu-rules]"], "[data-testid=rules-panel]"],
  ["connections", ["[data-testid=menu-killswitch]"], "[data-testid=connections-panel]"],
  ["invite", ["[data-testid=menu-invite]"], "[data-testid=invite-panel]"],
  ["orders", ["[data-testid=menu-settings]", "[data-testid=service-orders]"], "[data-testid=orders-panel]"],
  ["shop", ["[data-testid=menu-settings]", "[data-testid=service-shop]"], "[data-testid=shop-panel]"],
  ["modes", ["[data-testid=tab-advanced]"], "[data-testid=mode-panel]"],
];

// Labels whose text runs past the right edge of the panel they belong to.
async function overflowing(driver, css) {
  return driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     const box = root.getBoundingClientRect();
     return [...root.querySelectorAll("*")]
       .filter((el) => el.children.length === 0 && el.innerText && el.innerText.trim() !== "")
       .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.right > box.right + 1; })
       .map((el) => el.innerText.trim());`,
    css,
  );
}

// Words drawn over two lines: a word of letters (Latin, Cyrillic, Greek) whose glyphs do not share one line, in
// text the engine may not hyphenate. The engine keeps every text at least 11 px high on screen, so at the smaller
// automatic scales a label can be wider than the box it was laid out for; it must then wrap between words, or
// break at a syllable where it is set to hyphenate, never anywhere inside a word.
async function brokenWords(driver, css) {
  return driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     const word = /[\\p{Script=Latin}\\p{Script=Cyrillic}\\p{Script=Greek}]{2,}/gu;
     const out = [];
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       if (getComputedStyle(n.parentElement).hyphens === "auto") continue;
       for (const m of n.textContent.matchAll(word)) {
         const range = document.createRange();
         range.setStart(n, m.index);
         range.setEnd(n, m.index + m[0].length);
         const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
         if (tops.size > 1) out.push(m[0]);
       }
     }
     return out;`,
    css,
  );
}

// Country and server names of the node list that are cut: text hidden beyond their box, with no tooltip giving
// the whole name. Every country is opened in turn so that its servers are drawn.
async function cutNames(driver) {
  const cut = [];
  const codes = await driver.executeScript(
    "return [...document.querySelectorAll('[data-testid=country-row]')].map((e) => e.dataset.code)",
  );
  for (const code of codes) {
    await click(driver, `[data-testid=country-row][data-code="${code}"]`);
    cut.push(
      ...(await driver.executeScript(
        `return [...document.querySelectorAll("[data-testid=country-name], [data-testid=node-name]")]
           .filter((el) => el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1 || el.title !== el.textContent)
           .map((el) => el.textContent + " (" + el.clientWidth + "x" + el.clientHeight + ")");`,
      )),
    );
  }
  if (codes.length > 0) await click(driver, `[data-testid=country-row][data-code="${codes.at(-1)}"]`);
  return [...new Set(cut)];
}

// Rows of the node list drawn over one another, or with a piece (text, flag, figures) reaching out of its row.
async function crowdedRows(driver) {
  return driver.executeScript(
    `const say = (el) => (el.innerText || el.getAttribute("data-testid") || el.tagName).replace(/\\s+/g, " ").trim();
     const rows = [...document.querySelectorAll("[data-testid=node-list] :is([data-testid=fastest-row], [data-testid=country-row], [data-testid=node-row])")]
       .map((row) => [row, row.getBoundingClientRect()])
       .sort((a, b) => a[1].top - b[1].top);
     const out = [];
     rows.forEach(([row, box], i) => {
       const next = rows[i + 1];
       if (next && box.bottom > next[1].top + 1) out.push('"' + say(row) + '" lies over "' + say(next[0]) + '"');
       for (const el of row.querySelectorAll("*")) {
         const r = el.getBoundingClientRect();
         if (r.width === 0 || r.height === 0) continue;
         if (r.top < box.top - 1 || r.bottom > box.bottom + 1 || r.left < box.left - 1 || r.right > box.right + 1)
           out.push('"' + say(el) + '" reaches out of its row "' + say(row) + '"');
       }
     });
     return out;`,
  );
}

// Counts the frames painted with rows of the node list over one another, from now until the page is reloaded. The
// check runs in a resize observation of a sentinel that every frame resizes: it comes after the frame's layout and
// after the list's own observation of its rows, so it sees the rows as that frame paints them.
async function watchPaintedOverlaps(driver) {
  await driver.executeScript(
    `window.__paintedOverlaps = [];
     const list = document.querySelector("[data-testid=node-list]");
     const sentinel = document.createElement("div");
     sentinel.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
     document.body.append(sentinel);
     new ResizeObserver(() => {
       const rows = [...list.querySelectorAll(":is([data-testid=fastest-row], [data-testid=country-row], [data-testid=node-row])")]
         .map((row) => [row, row.getBoundingClientRect()])
         .sort((a, b) => a[1].top - b[1].top);
       rows.forEach(([row, box], i) => {
         const next = rows[i + 1];
         if (next && box.bottom > next[1].top + 1 && window.__paintedOverlaps.length < 20)
           window.__paintedOverlaps.push('"' + row.innerText.replace(/\\s+/g, " ").trim() + '" painted over "' + next[0].innerText.replace(/\\s+/g, " ").trim() + '"');
       });
     }).observe(sentinel);
     const frame = () => {
       sentinel.style.width = sentinel.style.width === "1px" ? "2px" : "1px";
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
  );
}

// Every row kind with the list's rows checked: the fastest row and the countries closed, then each country open
// with its servers under it.
async function crowdedList(driver) {
  // The measured rows settle a frame after they are drawn: after a country opens, and after a delay report that
  // lands while the list is read gives the rows their figures.
  const settledRows = async () => {
    await driver.wait(async () => (await crowdedRows(driver)).length === 0, 2000).catch(() => {});
    return crowdedRows(driver);
  };
  const out = [...(await settledRows())];
  const codes = await driver.executeScript(
    "return [...document.querySelectorAll('[data-testid=country-row]')].map((e) => e.dataset.code)",
  );
  for (const code of codes) {
    await click(driver, `[data-testid=country-row][data-code="${code}"]`);
    out.push(...(await settledRows()));
    await click(driver, `[data-testid=country-row][data-code="${code}"]`);
  }
  return [...new Set(out)];
}

// Labels of the menus beside the list (the list's own tabs with their shortcut hints, the narrow right-hand menu)
// that run out of their entry or the menu, or are cut with no tooltip giving the whole text.
async function cutMenuLabels(driver) {
  return driver.executeScript(
    `const out = [];
     const inside = (r, box) => r.left >= box.left - 1 && r.right <= box.right + 1 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
     for (const [menu, entries] of [["node-sidebar", "[data-testid^=tab-]"], ["side-menu", "button"]]) {
       const root = document.querySelector("[data-testid=" + menu + "]");
       if (!root) continue;
       const rootBox = root.getBoundingClientRect();
       for (const entry of root.querySelectorAll(entries)) {
         const box = entry.getBoundingClientRect();
         const say = entry.innerText.replace(/\\s+/g, " ").trim();
         if (!inside(box, rootBox)) out.push(menu + ': "' + say + '" runs out of the menu');
         for (const el of entry.querySelectorAll("*")) {
           const r = el.getBoundingClientRect();
           if (r.width === 0 || r.height === 0) continue;
           if (!inside(r, box)) out.push(menu + ': "' + (el.innerText || el.tagName).trim() + '" runs out of "' + say + '"');
           const text = el.children.length === 0 ? el.textContent.trim() : "";
           if (text && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) && el.title !== text)
             out.push(menu + ': "' + text + '" is cut');
         }
       }
     }
     return [...new Set(out)];`,
  );
}

// Texts of the dashboard's status strip that reach out of the strip or the window, or are cut with no tooltip giving
// the whole text.
async function cutStripTexts(driver) {
  return driver.executeScript(
    `const strip = document.querySelector("[data-testid=status-strip]");
     const box = strip.getBoundingClientRect();
     const out = [];
     for (const el of strip.querySelectorAll("p, span")) {
       const text = el.children.length === 0 ? el.textContent.trim() : "";
       if (!text) continue;
       const r = el.getBoundingClientRect();
       if (r.top < box.top - 1 || r.bottom > Math.min(box.bottom, innerHeight) + 1) out.push('"' + text + '" reaches out of the status strip');
       if ((el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) && el.title !== text) out.push('"' + text + '" is cut');
     }
     return out;`,
  );
}

// Texts in `css` that do not read whole: cut by a box that hides what runs out of it (with no tooltip giving the
// whole text), or drawn under another element (a bar running over its label). Each line of a text is looked at
// near both ends and in the middle.
async function unreadTexts(driver, css) {
  return driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     const out = [];
     const clips = (el) => { const s = getComputedStyle(el); return [s.overflowX, s.overflowY].some((o) => o === "hidden" || o === "clip"); };
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const el = n.parentElement;
       const text = n.textContent.trim();
       if (!el || !text) continue;
       const range = document.createRange();
       range.selectNodeContents(n);
       const lines = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
       const titled = (from) => { for (let e = from; e && e !== root.parentElement; e = e.parentElement) if (e.title && e.title.includes(text)) return true; return false; };
       for (let a = el; a && a !== root.parentElement; a = a.parentElement) {
         if (!clips(a)) continue;
         const box = a.getBoundingClientRect();
         if (lines.some((r) => r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) && !titled(el)) out.push('"' + text + '" is cut');
         break;
       }
       // Lines a scrolling box shows only in part are read where they scroll to.
       let scroller = el.parentElement;
       while (scroller && scroller !== root && !/auto|scroll/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
       const view = (scroller ?? root).getBoundingClientRect();
       // A text the pointer passes through (a hint over its field) cannot be told from what lies over it so.
       if (getComputedStyle(el).pointerEvents === "none") continue;
       for (const r of lines) {
         if (r.top < view.top || r.bottom > view.bottom) continue;
         const y = r.top + r.height / 2;
         for (const x of [r.left + 2, r.left + r.width / 2, r.right - 2]) {
           const top = document.elementFromPoint(x, y);
           if (top && !el.contains(top) && !top.contains(el)) out.push('"' + text + '" lies under ' + (top.getAttribute("data-testid") || top.tagName.toLowerCase() + "." + String(top.className).split(" ")[0]));
         }
       }
     }
     return [...new Set(out)];`,
    css,
  );
}

// Controls and texts of the left column that lie under the window's own buttons at the top left.
async function underWindowButtons(driver) {
  return driver.executeScript(
    `const out = [];
     for (const button of document.querySelectorAll("[data-testid=window-title-bar] button, [data-testid=window-title-bar] span[title]")) {
       const r = button.getBoundingClientRect();
       for (const [x, y] of [[r.left + 1, r.top + 1], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 1, r.bottom - 1]]) {
         for (const el of document.elementsFromPoint(x, y)) {
           if (!el.closest("[data-testid=node-sidebar]")) continue;
           const text = el.children.length === 0 ? el.textContent.trim() : "";
           if (el.matches("button, input, [role=button], [role=tab], .cursor-pointer") || text) out.push((el.getAttribute("data-testid") || text || el.tagName) + " under " + button.title);
         }
       }
     }
     return [...new Set(out)];`,
  );
}

// Chinese in a panel outside the user's data: node names and the stand-in panel's own texts.
async function chineseIn(driver, css) {
  const texts = await driver.executeScript(
    `const root = document.querySelector(arguments[0]);
     const out = [];
     const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.textContent.trim()) out.push(n.textContent.trim());
     for (const el of root.querySelectorAll("[title],[placeholder],[alt],[aria-label]"))
       for (const name of ["title", "placeholder", "alt", "aria-label"]) if (el.getAttribute(name)) out.push(el.getAttribute(name));
     return out;`,
    css,
  );
  return texts.filter((t) => CJK.test(t) && !/香港 01|日本 01/.test(t));
}

// Signed in with the test subscription, the core running, on the dashboard.
async function onTheDashboard(body, state = {}) {
  const home = makeHome();
  await panel.setState({ subscription: { status: 200, body: await subscription() }, ...state });
  try {
    await withClient(
      async (driver) => {
        await driver.get(PAGE);
        await visible(driver, "[data-testid=login-view]");
        await signIn(driver);
        await visible(driver, "[data-testid=dashboard]");
        await driver.wait(async () => (await command(driver, "get_core_status"))?.running === true, WAIT_MS, "the core never started");
        await body(driver);
      },
      { home, env: panel.clientEnv(home) },
    );
  } finally {
    home.remove();
  }
}

// The page's language and theme, read at the next load.
async function chooseLanguage(driver, language, theme) {
  await driver.executeScript(
    `localStorage.setItem("Tessavorn-language", arguments[0]); localStorage.setItem("Tessavorn-theme-index", arguments[1]);`,
    language,
    theme,
  );
}

test("the side panels in English, Russian and German, dark and light; the node list in four languages", { timeout: 600000 }, async () => {
  const problems = [];
  await onTheDashboard(async (driver) => {
    for (const [language, theme, themeName] of [
      ["en", "6", "dark"],
      ["ru", "10", "light"],
      ["de", "6", "dark"],
      ["en", "10", "light"],
      ["ru", "6", "dark"],
      ["de", "10", "light"],
      ["zh-CN", "6", "dark"],
      ["zh-CN", "10", "light"],
    ]) {
      await chooseLanguage(driver, language, theme);
      await driver.navigate().refresh();
      await visible(driver, "[data-testid=dashboard]");
      await saveScreenshot(driver, `lang-${language}-dashboard-${themeName}.png`);
      for (const w of await brokenWords(driver, "[data-testid=dashboard]")) problems.push(`${language} dashboard: "${w}" is broken inside the word`);
      for (const name of await cutNames(driver)) problems.push(`${language} node list: "${name}" is cut`);
      for (const c of await crowdedList(driver)) problems.push(`${language} node list: ${c}`);
      for (const c of await cutMenuLabels(driver)) problems.push(`${language} ${c}`);
      await click(driver, `[data-testid=country-row][data-code="US"]`);
      await saveScreenshot(driver, `lang-${language}-node-list-${themeName}.png`);
      for (const w of await brokenWords(driver, "[data-testid=node-sidebar]")) problems.push(`${language} node list: "${w}" is broken inside the word`);
      await click(driver, `[data-testid=country-row][data-code="US"]`);
      if (language !== "zh-CN" && themeName === "dark") {
        // Connected, the card names the country in the page's language, as the list does.
        await click(driver, "[data-testid=connect-button]");
        await visible(driver, "[data-testid=connected-country]");
        // The proxy's own country once its address is known.
        await driver.wait(async () => (await command(driver, "get_proxy_ip"))?.ip, WAIT_MS).catch(() => {});
        const country = await driver.executeScript("return document.querySelector('[data-testid=connected-country]').textContent");
        if (CJK.test(country)) problems.push(`${language} connected card: "${country}"`);
        // The status strip's traffic label and rates keep each to one line.
        const wrapped = await driver.executeScript(
          `return [...document.querySelectorAll("[data-testid=traffic-graph] > div:first-child > *")]
             .filter((el) => { const st = getComputedStyle(el); const line = parseFloat(st.lineHeight) || parseFloat(st.fontSize) * 1.25; return el.getBoundingClientRect().height > line * 1.5 + 4; })
             .map((el) => el.innerText);`,
        );
        for (const w of wrapped) problems.push(`${language} status strip: "${w}" wraps`);
        for (const c of await cutStripTexts(driver)) problems.push(`${language} status strip: ${c}`);
        await saveScreenshot(driver, `lang-${language}-connected-${themeName}.png`);
        await click(driver, "[data-testid=disconnect-button]");
        await visible(driver, "[data-testid=connect-button]");
      }
      if (language === "zh-CN") continue;
      for (const [name, clicks, css] of PANELS) {
        for (const step of clicks) await click(driver, step);
        await visible(driver, css);
        await settled(driver, css);
        await saveScreenshot(driver, `lang-${language}-${name}-${themeName}.png`);
        for (const label of await overflowing(driver, css)) problems.push(`${language} ${name}: "${label}" runs out of the panel`);
        for (const w of await brokenWords(driver, css)) problems.push(`${language} ${name}: "${w}" is broken inside the word`);
        if (language === "en") for (const t of await chineseIn(driver, css)) problems.push(`en ${name}: "${t}"`);
        if (name === "modes") await click(driver, "[data-testid=tab-countries]");
        else {
          await driver.executeScript(`document.querySelector(arguments[0] + " [data-testid=panel-close], " + arguments[0] + " [data-testid=shop-close]")?.click()`, css);
          await driver.actions().sendKeys("\uE00C").perform(); // Escape, for panels closed by it
          await gone(driver, css).catch(() => {});
        }
      }
    }
  });
  assert.deepEqual(problems, []);
});

test("the node list and the menus beside it at the smallest automatic scale in four languages, dark and light", { timeout: 600000 }, async () => {
  const problems = [];
  await onTheDashboard(async (driver) => {
    for (const [language, theme, themeName] of [
      ["ru", "6", "dark"],
      ["en", "10", "light"],
      ["de", "6", "dark"],
      ["zh-CN", "10", "light"],
      ["ru", "10", "light"],
      ["en", "6", "dark"],
      ["de", "10", "light"],
      ["zh-CN", "6", "dark"],
    ]) {
      const where = `${language} ${themeName} at 0.5`;
      await chooseLanguage(driver, language, theme);
      await atScale(driver, 0.5);
      await visible(driver, "[data-testid=dashboard]");
      // The rows grow where the delays land on them, and the rows under them move in the same frame. The watch
      // starts once the list has rows, so that its observation comes after the list's own.
      await visible(driver, "[data-testid=country-row]");
      await watchPaintedOverlaps(driver);
      // The delays measured and on the rows, so that the rows carry their figures: the test that the page starts
      // by itself may still run, and the figures are drawn a frame after it ends.
      await click(driver, "[data-testid=test-delay]");
      await driver
        .wait(
          async () =>
            driver.executeScript(
              "return !document.querySelector('[data-testid=test-delay]').disabled && /\\d+ms/.test(document.querySelector('[data-testid=fastest-delay]').textContent)",
            ),
          WAIT_MS,
        )
        .catch(() => {});
      await saveScreenshot(driver, `lang-${language}-dashboard-0.5-${themeName}.png`);
      for (const css of ["[data-testid=node-sidebar]", "[data-testid=side-menu]"])
        for (const w of await brokenWords(driver, css)) problems.push(`${where} ${css}: "${w}" is broken inside the word`);
      for (const c of await cutMenuLabels(driver)) problems.push(`${where} ${c}`);
      for (const c of await cutStripTexts(driver)) problems.push(`${where} status strip: ${c}`);
      for (const c of await crowdedList(driver)) problems.push(`${where} node list: ${c}`);
      for (const c of await driver.executeScript("return window.__paintedOverlaps")) problems.push(`${where} node list: ${c}`);
      for (const name of await cutNames(driver)) problems.push(`${where} node list: "${name}" is cut`);
      for (const code of ["US", "HK"]) {
        await click(driver, `[data-testid=country-row][data-code="${code}"]`);
        // The column scrolls where it is taller than the window: the list shown, down to the country's servers.
        await driver.executeScript(
          `const side = document.querySelector("[data-testid=node-sidebar]"), list = document.querySelector("[data-testid=node-list]");
           side.scrollTop = side.scrollHeight;
           list.scrollTop += document.querySelector(arguments[0]).getBoundingClientRect().top - list.getBoundingClientRect().top;`,
          `[data-testid=country-row][data-code="${code}"]`,
        );
        await saveScreenshot(driver, `lang-${language}-node-list-${code}-0.5-${themeName}.png`);
        for (const w of await brokenWords(driver, "[data-testid=node-sidebar]")) problems.push(`${where} node list: "${w}" is broken inside the word`);
        await click(driver, `[data-testid=country-row][data-code="${code}"]`);
      }
      await click(driver, "[data-testid=tab-advanced]");
      for (const c of await cutMenuLabels(driver)) problems.push(`${where} advanced tab: ${c}`);
      await click(driver, "[data-testid=tab-countries]");
    }
  });
  assert.deepEqual([...new Set(problems)], []);
});

// Which of the node list's states a page has shown since the script ran: the loading state, the shop's prompt for an
// account without a plan, the failed download.
const WATCH_LIST_STATES = `
  window.__listStates = [];
  const seen = () => {
    for (const id of ["nodes-loading", "nodes-empty", "nodes-not-loaded", "country-row"]) {
      if (!window.__listStates.includes(id) && document.querySelector("[data-testid=" + id + "]")) window.__listStates.push(id);
    }
  };
  new MutationObserver(seen).observe(document.documentElement, { subtree: true, childList: true });
  seen();`;

// Shown texts the engine is asked to hyphenate by its own patterns in the page's language.
const AUTO_HYPHENATED = `return [...document.querySelectorAll("body *")]
  .filter((el) => el.childElementCount === 0 && el.textContent.trim() && getComputedStyle(el).hyphens === "auto")
  .map((el) => el.textContent.trim().slice(0, 40));`;

test("a first sign-in shows the nodes loading until the subscription answers, never the shop's prompt; an account without a plan gets the prompt", { timeout: 600000 }, async () => {
  const body = await subscription();
  try {
    for (const [language, theme, themeName] of [
      ["de", "6", "dark"],
      ["en", "10", "light"],
      ["ru", "10", "light"],
      ["zh-CN", "6", "dark"],
    ]) {
      // The subscription takes its time, as a panel far away does: the list waits for it.
      await panel.setState({ subscription: { status: 200, body } });
      await panel.script({ path: "/api/v1/client/subscribe", body, content_type: "text/yaml", delay_ms: 3000, times: 1 });
      const home = makeHome();
      try {
        await withClient(
          async (driver) => {
            await signInViewIn(driver, theme, language);
            await driver.executeScript(WATCH_LIST_STATES);
            await signIn(driver);
            await animationsDone(driver, "[data-testid=nodes-loading]");
            await saveScreenshot(driver, `lang-${language}-first-sign-in-loading-${themeName}.png`);
            await visible(driver, "[data-testid=country-row]");
            const states = await driver.executeScript("return window.__listStates");
            assert.deepEqual(states, ["nodes-loading", "country-row"], `${language}: the list showed ${states.join(", ")}`);
            // The engine's German patterns take seconds to read on the page's thread: no German text asks for them.
            if (language === "de") assert.deepEqual(await driver.executeScript(AUTO_HYPHENATED), [], "German texts set to hyphenate by the patterns");
          },
          { home, env: panel.clientEnv(home) },
        );
      } finally {
        home.remove();
      }
    }

    // No plan, and a subscription without nodes: the shop is the way on.
    await panel.setState({
      user: { subscribe: { plan_id: null }, info: { plan_id: null } },
      subscription: { status: 200, body: "proxies: []\nproxy-groups: []\nrules:\n  - MATCH,DIRECT\n" },
    });
    for (const [language, theme, themeName, prompt] of [
      ["en", "6", "dark", "Buy a plan to get a subscription"],
      ["zh-CN", "10", "light", "请购买套餐后获取订阅"],
    ]) {
      const home = makeHome();
      try {
        await withClient(
          async (driver) => {
            await signInViewIn(driver, theme, language);
            await signIn(driver);
            await animationsDone(driver, "[data-testid=nodes-empty]");
            assert.match(await text(driver, "[data-testid=nodes-empty]"), new RegExp(prompt));
            assert.equal(await count(driver, "[data-testid=nodes-not-loaded]"), 0);
            await saveScreenshot(driver, `lang-${language}-no-plan-${themeName}.png`);
          },
          { home, env: panel.clientEnv(home) },
        );
      } finally {
        home.remove();
      }
    }
  } finally {
    await panel.setState({ user: { subscribe: { plan_id: 1 }, info: { plan_id: 1 } } });
  }
});

test("in simplified Chinese the sign-in art and the map's You read Chinese; the language menu's two Chinese entries show two flags", { timeout: 300000 }, async () => {
  for (const [theme, themeName] of [["6", "dark"], ["10", "light"]]) {
    await onTheDashboard(async (driver) => {
      // The menu's flag is an emoji at the start of each entry.
      await click(driver, "[data-testid=menu-settings]");
      await click(driver, "[data-testid=settings-language]");
      await visible(driver, "[data-testid=language-option-zh-TW]");
      const flags = await driver.executeScript(
        `return ["zh-CN", "zh-TW"].map((code) => [...document.querySelector("[data-testid=language-option-" + code + "]").innerText.trim()].slice(0, 2).join(""));`,
      );
      assert.notEqual(flags[0], flags[1], `both Chinese entries show ${flags[0]}`);
      await click(driver, "[data-testid=language-option-zh-CN]");
      await driver.executeScript(`localStorage.setItem("Tessavorn-theme-index", arguments[0]);`, theme);
      await command(driver, "logout");
      await driver.navigate().refresh();
      // Wide enough for the decorative half of the sign-in view.
      await sizeWindowUntil(driver, { width: 1200, height: 760 }, "innerWidth >= 1024", "the window never became wide");
      await animationsDone(driver, "[data-testid=sign-in-art] h2");
      const art = await driver.executeScript(
        `const heading = document.querySelector("[data-testid=sign-in-art] h2");
         return [heading.textContent, heading.nextElementSibling.textContent];`,
      );
      for (const line of art) assert.match(line, CJK, `"${line}" is not Chinese`);
      assert.doesNotMatch(art.join(" "), /[A-Za-z]{3}/);
      await saveScreenshot(driver, `lang-zh-CN-sign-in-art-${themeName}.png`);
    });
  }
});

// Two days of traffic, one of them busy.
const TRAFFIC_LOG = [
  { u: 1048576, d: 10485760, record_at: 1765927800, user_id: 1, server_rate: "1.00" },
  { u: 524288, d: 1048576, record_at: 1765800000, user_id: 1, server_rate: "1.00" },
];

test("the traffic log, the shop and the scrolled left column read whole, and the column stays clear of the window's buttons, at 0.75 and 0.5 in four languages, dark and light", { timeout: 600000 }, async () => {
  const problems = [];
  await onTheDashboard(
    async (driver) => {
      for (const scale of [0.75, 0.5]) {
        for (const [language, theme, themeName] of [
          ["de", "6", "dark"],
          ["ru", "10", "light"],
          ["en", "6", "dark"],
          ["zh-CN", "10", "light"],
          ["de", "10", "light"],
          ["ru", "6", "dark"],
          ["en", "10", "light"],
          ["zh-CN", "6", "dark"],
        ]) {
          const where = `${language} ${themeName} at ${scale}`;
          await chooseLanguage(driver, language, theme);
          await atScale(driver, scale);
          await visible(driver, "[data-testid=dashboard]");
          await click(driver, "[data-testid=menu-settings]");
          await click(driver, "[data-testid=service-traffic-log]");
          await visible(driver, "[data-testid=traffic-day]");
          await settled(driver, "[data-testid=traffic-log-panel]");
          await saveScreenshot(driver, `lang-${language}-traffic-log-${scale}-${themeName}.png`);
          for (const t of await unreadTexts(driver, "[data-testid=traffic-log-panel]")) problems.push(`${where} traffic log: ${t}`);
          for (const label of await overflowing(driver, "[data-testid=traffic-log-panel]")) problems.push(`${where} traffic log: "${label}" runs out of the panel`);
          await click(driver, "[data-testid=traffic-log-panel] [data-testid=panel-close]");
          await gone(driver, "[data-testid=traffic-log-panel]");
          // The column scrolled as far as it goes, with a country open.
          await click(driver, `[data-testid=country-row][data-code="US"]`);
          await driver.executeScript(`const column = document.querySelector("[data-testid=node-sidebar]"); column.scrollTop = column.scrollHeight;`);
          for (const c of await underWindowButtons(driver)) problems.push(`${where} left column: ${c}`);
          for (const t of await unreadTexts(driver, "[data-testid=node-sidebar]")) problems.push(`${where} left column: ${t}`);
          await click(driver, "[data-testid=shop-teaser] button");
          await visible(driver, "[data-testid=plan-card]");
          await settled(driver, "[data-testid=shop-panel]");
          for (const t of await unreadTexts(driver, "[data-testid=shop-panel]")) problems.push(`${where} shop: ${t}`);
          await click(driver, "[data-testid=shop-close]");
          await gone(driver, "[data-testid=shop-panel]");
          await saveScreenshot(driver, `lang-${language}-column-scrolled-${scale}-${themeName}.png`);
          await click(driver, `[data-testid=country-row][data-code="US"]`);
        }
      }
    },
    { traffic_log: TRAFFIC_LOG },
  );
  assert.deepEqual([...new Set(problems)], []);
});
