// Watches the toast stack frame by frame while toasts come and go, inside the page: controls a toast lies over
// at any frame, toasts that fade away and come back (drawn half transparent over the page as they change place),
// and a stack that hops back to a place it left while the same toasts show.

// The controls a pointer can reach (rows that take a click with the hand pointer included) that a toast lies over
// now, as the stack sees them: shown, enabled and on top at their centre once the toasts are seen through; what a
// toast draws is its card inside the stack, which clips it. Page source of a function of no arguments.
const CONTROLS_UNDER = `() => {
  const CONTROLS = "button, a[href], input, select, textarea, [role=button], [role=tab], .cursor-pointer";
  const inStack = (el) => !!el.closest("[data-testid=toast-stack]");
  const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const clip = (a, b) => {
    const left = Math.max(a.left, b.left), top = Math.max(a.top, b.top);
    const right = Math.min(a.right, b.right), bottom = Math.min(a.bottom, b.bottom);
    return { width: Math.max(0, right - left), height: Math.max(0, bottom - top), left, top, right, bottom };
  };
  const name = (el) => (el.innerText || el.title || el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.tagName).replace(/\\s+/g, " ").trim().slice(0, 40);
  const box = document.querySelector("[data-testid=toast-stack]")?.getBoundingClientRect();
  const drawn = [...document.querySelectorAll("[data-testid=toast]")]
    .map((toast) => [toast, clip(toast.getBoundingClientRect(), box)])
    .filter(([, r]) => r.width > 0.5 && r.height > 0.5);
  const out = [];
  for (const el of drawn.length ? document.querySelectorAll(CONTROLS) : []) {
    if (inStack(el) || el.disabled) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const under = drawn.filter(([, t]) => hit(r, t));
    if (under.length === 0) continue;
    const x = Math.min(innerWidth - 1, Math.max(0, r.left + r.width / 2)), y = Math.min(innerHeight - 1, Math.max(0, r.top + r.height / 2));
    const topmost = document.elementsFromPoint(x, y).find((e) => !inStack(e));
    if (topmost && !el.contains(topmost) && !topmost.contains(el)) continue;
    for (const [toast] of under) out.push('"' + name(el) + '" under the toast "' + toast.innerText.split("\\n")[0] + '"');
  }
  return out;
}`;

/** The controls a shown toast lies over now. */
export async function controlsUnderToasts(driver) {
  return driver.executeScript(`return (${CONTROLS_UNDER})()`);
}

const INSTALL = `
  const controlsUnder = ${CONTROLS_UNDER};
  const watch = { problems: new Map(), frames: 0, places: [], opacity: new Map(), running: true, start: performance.now() };
  window.__toastWatch = watch;
  // Each problem once, with when it was first seen.
  const report = (problem) => { if (!watch.problems.has(problem)) watch.problems.set(problem, Math.round(performance.now() - watch.start)); };
  const frame = () => {
    if (!watch.running) return;
    watch.frames += 1;
    const stack = document.querySelector("[data-testid=toast-stack]");
    const box = stack?.getBoundingClientRect();
    for (const problem of controlsUnder()) report(problem);
    // A toast once shown whole stays whole until it goes; one that fades out never comes back (a toast the stack
    // takes back for a while vanishes at once, and comes back as a new one would).
    const present = new Set();
    for (const toast of document.querySelectorAll("[data-testid=toast]")) {
      const id = toast.dataset.toastId;
      present.add(id);
      let opacity = 1;
      for (let el = toast; el && el !== stack; el = el.parentElement) opacity *= parseFloat(getComputedStyle(el).opacity);
      let seen = watch.opacity.get(id);
      const title = toast.innerText.split("\\n")[0];
      const at = " (" + stack.dataset.form + ")";
      if (seen?.away) {
        if (seen.fading) report('the toast "' + title + '" faded out and came back' + at);
        seen = undefined;
      }
      seen ??= { whole: false, fading: false, away: false };
      if (opacity >= 0.99) {
        if (seen.fading) report('the toast "' + title + '" dimmed and came back' + at);
        seen.whole = true;
      } else if (seen.whole) seen.fading = true;
      watch.opacity.set(id, seen);
    }
    for (const [id, seen] of watch.opacity) if (!present.has(id)) seen.away = true;
    // Where the stack stands while the same toasts show.
    const shown = [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.dataset.toastId).join(" ");
    if (box && shown) {
      const place = Math.round(box.left) + "," + Math.round(box.top);
      const last = watch.places.at(-1);
      if (!last || last.shown !== shown) watch.places.push({ shown, visited: [place] });
      else if (last.visited.at(-1) !== place) {
        if (last.visited.includes(place)) report("the stack went back to " + place + " while the same toasts showed (" + last.visited.join(" > ") + ")");
        last.visited.push(place);
      }
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

/** Starts watching the toast stack in every frame until `stopToastWatch`. */
export async function startToastWatch(driver) {
  await driver.executeScript(INSTALL);
}

/** Stops the watch; its problems, and how many frames it saw. */
export async function stopToastWatch(driver) {
  return driver.executeScript(`const watch = window.__toastWatch;
    if (!watch) return { problems: ["the toast watch was not running"], frames: 0 };
    watch.running = false;
    delete window.__toastWatch;
    return { problems: [...watch.problems].map(([problem, at]) => problem + " (from " + at + " ms)"), frames: watch.frames };`);
}

/**
 * The texts inside the elements matching `css` that a shown toast lies over: the stack keeps off texts too where
 * the page leaves it room.
 */
export async function textsUnderToasts(driver, css) {
  return driver.executeScript(
    `const stack = document.querySelector("[data-testid=toast-stack]")?.getBoundingClientRect();
     if (!stack) return [];
     const toasts = [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.getBoundingClientRect())
       .map((r) => ({ left: Math.max(r.left, stack.left), top: Math.max(r.top, stack.top), right: Math.min(r.right, stack.right), bottom: Math.min(r.bottom, stack.bottom) }))
       .filter((r) => r.right > r.left && r.bottom > r.top);
     const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
     const out = [];
     for (const root of document.querySelectorAll(arguments[0])) {
       const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
       for (let n = walker.nextNode(); n; n = walker.nextNode()) {
         if (!n.textContent.trim()) continue;
         const range = document.createRange();
         range.selectNodeContents(n);
         if ([...range.getClientRects()].some((r) => toasts.some((t) => hit(r, t)))) out.push(n.textContent.trim());
       }
     }
     return out;`,
    css,
  );
}
