// What the window tests do on the page: find a shown element, read it, click it, and call a command through the
// page's bridge. An element that the page re-renders while it is looked up is looked up again. The driver's hit
// test and visible-text rules ignore the web view's zoom (the page is zoomed to the window's scale), so buttons
// are pressed and texts read from inside the page.
import { By, Key } from "selenium-webdriver";

export const WAIT_MS = 30000;

/** The first element matching `css` that is shown, once there is one. */
export async function visible(driver, css, ms = WAIT_MS) {
  return driver.wait(
    async () => {
      let found;
      try {
        found = await driver.findElements(By.css(css));
      } catch (error) {
        // The driver can lose an element between its query and its handle while the page re-renders.
        if (error.name !== "StaleElementReferenceError") throw error;
        return null;
      }
      for (const element of found) {
        try {
          if (await element.isDisplayed()) return element;
        } catch (error) {
          if (error.name !== "StaleElementReferenceError") throw error;
        }
      }
      return null;
    },
    ms,
    `${css} was not shown`,
  );
}

/** How many elements match `css`, counted inside the page so that a re-render cannot make the count fail. */
export async function count(driver, css) {
  return driver.executeScript("return document.querySelectorAll(arguments[0]).length", css);
}

/** Waits until no element matches `css`. */
export async function gone(driver, css, ms = WAIT_MS) {
  await driver.wait(async () => (await count(driver, css)) === 0, ms, `${css} stayed`);
}

// Whether the element, or anything in it or around it, still moves: an animation of the engine's that will end
// (entrances, exits, moves, fades; endless ones such as spinners never do and do not count), or a box or opacity
// that changed since the last frame (animations a script drives frame by frame). Answers once three frames in a
// row were still, since an animation may start a frame after its element is mounted, or false at the deadline.
const STILL = `const [css, ms] = arguments;
  const done = arguments[arguments.length - 1];
  const until = performance.now() + ms;
  const playing = (el) =>
    document.getAnimations().some((a) => {
      const timing = a.effect?.getTiming();
      if (!timing || timing.iterations === Infinity || (a.playState !== "running" && !a.pending)) return false;
      const target = a.effect.target;
      return !!target && (el.contains(target) || target.contains(el));
    });
  const look = (el) => {
    const r = el.getBoundingClientRect();
    let opacity = 1;
    for (let n = el; n instanceof Element; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
    return [r.left, r.top, r.width, r.height, opacity].join();
  };
  let last = null;
  let still = 0;
  const frame = () => {
    const el = document.querySelector(css);
    const now = el ? look(el) : null;
    still = el && !playing(el) && now === last ? still + 1 : 0;
    last = now;
    if (still >= 3) return done(true);
    if (performance.now() > until) return done(false);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

/** Waits until the element matching `css` is shown at rest: its animations (and those around it) have ended. */
export async function settled(driver, css = "body", ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  // Asked in rounds shorter than the driver's own time limit for a script.
  while (!(await driver.executeAsyncScript(STILL, css, 5000))) {
    if (Date.now() > deadline) throw new Error(`${css} did not come to rest within ${ms} ms`);
  }
}

/** The shown text of the element, trimmed. */
export async function text(driver, css, ms = WAIT_MS) {
  const element = await visible(driver, css, ms);
  return (await driver.executeScript("return arguments[0].innerText", element)).trim();
}

/**
 * Types into a field (of a sliding bar or dialog too) as a user's input event would, once it is shown, without
 * waiting for its motion.
 */
export async function fill(driver, css, value) {
  const field = await visible(driver, css);
  await driver.executeScript(
    `const [field, value] = arguments;
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
     field.dispatchEvent(new Event("input", {bubbles: true}));`,
    field,
    value,
  );
}

/** Clicks the element once it is shown and enabled. */
export async function click(driver, css, ms = WAIT_MS) {
  await driver.wait(
    async () => {
      const element = await visible(driver, css, ms);
      try {
        if (!(await element.isEnabled())) return false;
        await driver.executeScript("arguments[0].click()", element);
        return true;
      } catch (error) {
        if (error.name !== "StaleElementReferenceError") throw error;
        return false;
      }
    },
    ms,
    `${css} could not be clicked`,
  );
}

/** A command's reply through the page's bridge, or null when it fails. */
export async function command(driver, cmd, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]}).then(done, () => done(null));`,
    cmd,
    args,
  );
}

/**
 * Sizes the window to `size` (logical pixels) until the page expression `ready` holds, asking again while it does
 * not: the page's own scale can size the window back some time after a reload.
 */
export async function sizeWindowUntil(driver, size, ready, failure) {
  // The page's own first scale of this load lands first, or it could size the window back after ours held.
  await driver.wait(() => driver.executeScript("return document.documentElement.dataset.windowScaled === 'true'"), WAIT_MS, "the page never scaled its window");
  await driver.wait(
    async () => {
      await command(driver, "plugin:window|set_size", size);
      return driver.wait(() => driver.executeScript(`return !!(${ready})`), 2000).then(
        () => true,
        () => false,
      );
    },
    WAIT_MS,
    failure,
  );
}

/** Signs in as the stand-in panel's user through the two steps of the sign-in view (with another password, tries). */
export async function signIn(driver, password = "correct horse") {
  const email = await visible(driver, "#login-email");
  await email.clear();
  await email.sendKeys("user@example.com");
  await click(driver, "[data-testid=login-view] button[type=submit]");
  const field = await visible(driver, "#login-password");
  await field.clear();
  await field.sendKeys(password);
  await click(driver, "[data-testid=login-view] button[type=submit]");
}

/** Opens the desktop shop from the dashboard's teaser (its text in the page's language) and waits for its plans. */
export async function openShop(driver, teaser = "Get worldwide") {
  await visible(driver, "[data-testid=dashboard]");
  await driver.wait(
    () =>
      driver.executeScript(
        `const teaser = [...document.querySelectorAll("button")].find((b) => b.innerText.includes(arguments[0]));
         if (teaser) teaser.click();
         return !!teaser;`,
        teaser,
      ),
    WAIT_MS,
    "no shop teaser",
  );
  await visible(driver, "[data-testid=shop-panel]");
  await visible(driver, "[data-testid=plan-grid]");
}

/** The system clipboard, pasted into a scratch field with a real key press, so the text is what a user would get. */
export async function readClipboard(driver) {
  const field = await driver.executeScript(
    `const f = document.createElement("textarea");
     f.id = "clipboard-probe";
     f.style.cssText = "position:fixed;left:0;top:0;z-index:9999;width:200px;height:40px";
     document.body.appendChild(f);
     f.focus();
     return f;`,
  );
  await field.sendKeys(Key.CONTROL, "v");
  const value = await driver.executeScript("return arguments[0].value", field);
  await driver.executeScript("arguments[0].remove()", field);
  return value;
}

/**
 * Waits until the element shown for `css` has come to rest: no finite animation runs on it, inside it or on a box
 * around it (an entrance, a face that fades in), so that what is measured or saved is what stays on screen.
 */
export async function animationsDone(driver, css, ms = WAIT_MS) {
  await visible(driver, css, ms);
  await driver.wait(
    () =>
      driver.executeScript(
        `const el = document.querySelector(arguments[0]);
         if (!el) return false;
         const moving = (a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity;
         if (el.getAnimations({ subtree: true }).some(moving)) return false;
         for (let at = el.parentElement; at; at = at.parentElement) if (at.getAnimations().some(moving)) return false;
         return true;`,
        css,
      ),
    ms,
    `${css} never came to rest`,
  );
}

/** A fresh page on its sign-in view in the given theme and page language, stored as the page stores them. */
export async function signInViewIn(driver, themeIndex, language) {
  await driver.get("app://main/index.html");
  await visible(driver, "[data-testid=login-view]");
  await driver.executeScript(
    `localStorage.setItem("Tessavorn-theme-index", arguments[0]); localStorage.setItem("Tessavorn-language", arguments[1]);`,
    themeIndex,
    language,
  );
  await driver.navigate().refresh();
  await visible(driver, "[data-testid=login-view]");
}
