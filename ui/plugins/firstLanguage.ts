// The page's first script: asks for the texts of the language the page will show while the document is still
// read, beside the other start-up files, rather than once the entry has run. It chooses as `initialLanguage` does
// (the stored choice, else the web view's language); the choice's test holds the two together.

/** The script's text; `files` maps each page language to its texts' file, `storageKey` is where the choice is kept. */
export function firstLanguageScript(storageKey: string, files: Readonly<Record<string, string>>): string {
  return `(function () {
  var files = ${JSON.stringify(files)};
  var code = null;
  try { code = localStorage.getItem(${JSON.stringify(storageKey)}); } catch (e) {}
  if (!code || !Object.prototype.hasOwnProperty.call(files, code)) {
    var tag = String(navigator.language || navigator.userLanguage || "en").toLowerCase();
    code = "en";
    if (tag === "zh-tw" || tag.indexOf("hant") >= 0 || tag === "zh-hk" || tag === "zh-mo") code = "zh-TW";
    else if (tag.indexOf("zh") === 0) code = "zh-CN";
    else if (tag.indexOf("ja") === 0) code = "jp";
    else ["nl", "de", "fr", "es", "pt", "ru"].forEach(function (lang) { if (code === "en" && tag.indexOf(lang) === 0) code = lang; });
  }
  var link = document.createElement("link");
  link.rel = "modulepreload";
  link.crossOrigin = "";
  link.href = files[code];
  document.head.appendChild(link);
})();`;
}
