import { afterEach, describe, expect, it, vi } from "vitest";
import { firstLanguageScript } from "../../plugins/firstLanguage";
import { LANGUAGE_KEY, initialLanguage, languageForTag, translate } from "./language";
import { LANGUAGES, translationKeys, translationTable } from "./translations";

const translations = translationTable();

afterEach(() => localStorage.clear());

describe("languageForTag", () => {
  it.each([
    ["zh-Hant-HK", "zh-TW"],
    ["zh-HK", "zh-TW"],
    ["zh-MO", "zh-TW"],
    ["zh-TW", "zh-TW"],
    ["zh-SG", "zh-CN"],
    ["zh", "zh-CN"],
    ["ja-JP", "jp"],
    ["pt-BR", "pt"],
    ["nl-BE", "nl"],
    ["de-AT", "de"],
    ["fr-CA", "fr"],
    ["es-MX", "es"],
    ["ru-RU", "ru"],
    ["it-IT", "en"],
    ["", "en"],
    [undefined, "en"],
  ])("%s gives %s", (tag, code) => {
    expect(languageForTag(tag)).toBe(code);
  });
});

describe("initialLanguage", () => {
  it("takes a stored code of the ten and ignores any other", () => {
    localStorage.setItem(LANGUAGE_KEY, "fr");
    expect(initialLanguage()).toBe("fr");
    localStorage.setItem(LANGUAGE_KEY, "ja");
    expect(initialLanguage()).toBe(languageForTag(navigator.language));
  });
});

describe("the built page's first script", () => {
  const files = Object.fromEntries(LANGUAGES.map((code) => [code, `/assets/${code}-texts.js`]));
  afterEach(() => document.head.querySelectorAll("link[rel=modulepreload]").forEach((link) => link.remove()));

  it.each([
    [null, "zh-Hant-HK"],
    [null, "zh-SG"],
    [null, "ja-JP"],
    [null, "pt-BR"],
    [null, "ru-RU"],
    [null, "it-IT"],
    [null, ""],
    ["fr", "de-DE"],
    ["zh-TW", "en-US"],
    ["ja", "nl-NL"],
    ["", "es-ES"],
  ])("with %j stored and the web view in %j, asks for the texts the page then shows", (stored, tag) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_KEY, stored);
    vi.spyOn(navigator, "language", "get").mockReturnValue(tag);
    new Function(firstLanguageScript(LANGUAGE_KEY, files))();
    const links = [...document.head.querySelectorAll<HTMLLinkElement>("link[rel=modulepreload]")];
    expect(links.map((link) => link.getAttribute("href"))).toEqual([files[initialLanguage()]]);
  });
});

describe("the dictionary", () => {
  it("has its rows once each, each with a non-empty text in all ten languages", () => {
    expect(translationKeys.length).toBeGreaterThanOrEqual(227);
    expect(new Set(translationKeys).size).toBe(translationKeys.length);
    for (const key of translationKeys) {
      for (const lang of LANGUAGES) expect(translations[key][lang], `${key}/${lang}`).toMatch(/\S/);
    }
  });

  it("translates the other eight languages rather than copying English", () => {
    const copied = translationKeys.filter((key) =>
      LANGUAGES.slice(2).every((lang) => translations[key][lang] === translations[key].en),
    );
    expect(copied).toEqual(["secure_core", "p2p", "tor"]);
  });

  it.each([
    ["en", "search_placeholder", "Browse from..."],
    ["zh-CN", "search_placeholder", "搜索..."],
    ["en", "sign_in_subtitle", "Sign in to continue to your secure dashboard."],
    ["zh-CN", "sign_in_subtitle", "登录以使用更多功能"],
    ["zh-CN", "enter_code", "输入 6 位验证码"],
    ["en", "kill_switch", "Connection"],
    ["zh-CN", "pending_orders_hint", "您有 {count} 个待支付订单"],
    ["de", "pending_orders_hint", "Sie haben {count} ausstehende Bestellung(en)"],
    ["ru", "tor", "Trojan"],
    ["en", "update_available", "Update Available"],
  ])("%s %s is %j", (lang, key, text) => {
    expect(translate(lang, key)).toBe(text);
  });

  it("gives the key back for a missing row in every language", () => {
    for (const lang of LANGUAGES) expect(translate(lang, "no_such_key")).toBe("no_such_key");
    expect(translate("xx", "sign_in")).toBe("sign_in");
  });
});
