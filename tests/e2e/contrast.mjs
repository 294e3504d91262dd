// Text contrast of what the window shows, measured inside the page: each shown text's colour against the
// backgrounds of the boxes it sits in, composed as drawn (colour alphas and the opacities on the way). Boxes
// beside it that a box is drawn over (a map under a card, say) are not seen, nor images: the figure is the
// text against its own boxes. Colours of any notation are read through a canvas.

/**
 * Runs in the page: [{text, ratio, fg, bg, where}] of the shown texts below `arguments[0]` (a ratio), worst first.
 * Text of disabled controls and texts drawn as a see-through gradient fill are left out, as contrast rules do.
 */
export const LOW_CONTRAST = `
  const least = arguments[0];
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgba(0, 0, 0, 0)";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
  };
  const over = (top, under) => {
    const a = top[3] + under[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat(a);
  };
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const firstColour = (image) => {
    const found = /(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\\([^()]*(?:\\([^()]*\\)[^()]*)*\\)/.exec(image);
    return found ? rgba(found[0]) : null;
  };
  const boxColour = (style) => {
    let colour = rgba(style.backgroundColor);
    if (style.backgroundImage && style.backgroundImage !== "none") {
      const stop = firstColour(style.backgroundImage);
      if (stop) colour = over(stop, colour);
    }
    return colour;
  };
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) return false;
    return el.checkVisibility ? el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) : true;
  };
  const found = [];
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || seen.has(el) || !node.textContent.trim()) continue;
    seen.add(el);
    if (["SCRIPT", "STYLE", "NOSCRIPT", "OPTION"].includes(el.tagName) || !shown(el)) continue;
    if (el.closest("[aria-hidden=true], :disabled, [data-e2e-ignore]")) continue;
    const style = getComputedStyle(el);
    if (style.webkitTextFillColor && rgba(style.webkitTextFillColor)[3] === 0) continue;
    const chain = [];
    for (let at = el; at; at = at.parentElement) chain.push(at);
    let bg = rgba(getComputedStyle(document.documentElement).backgroundColor);
    if (bg[3] < 1) bg = over(bg, [255, 255, 255, 1]);
    let alpha = 1;
    for (const box of chain.reverse()) {
      const boxStyle = getComputedStyle(box);
      if (box !== el) bg = over(boxColour(boxStyle), bg);
      alpha *= Number(boxStyle.opacity);
    }
    const own = boxColour(style);
    bg = over(own, bg);
    const text = rgba(style.color);
    const fg = over([text[0], text[1], text[2], text[3] * alpha], bg);
    const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < least) {
      const where = [];
      for (let at = el; at && where.length < 3; at = at.parentElement) {
        const id = at.dataset?.testid;
        if (id) where.push(id);
      }
      found.push({
        text: node.textContent.trim().slice(0, 40),
        ratio: Math.round(ratio * 100) / 100,
        fg: fg.slice(0, 3).map(Math.round).join(","),
        bg: bg.slice(0, 3).map(Math.round).join(","),
        where: where.join(" < ") || el.className.toString().slice(0, 80),
      });
    }
  }
  return found.sort((a, b) => a.ratio - b.ratio);
`;
