import { describe, expect, it } from "vitest";
import { countryMatches, countryName } from "./countries";
import { translate, translateCount } from "./language";
import { LANGUAGES, translationKeys, translationTable } from "./translations";

const translations = translationTable();

const places = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Texts a language writes as English does: names, protocols and words the language shares.
const SHARED: Readonly<Record<string, readonly string[]>> = {
  "zh-CN": ["VLESS", "SS", "Trojan", "VPN IP", "Auto", "Guest", "Free Plan", "Secure Access", "You", "Protect your digital privacy with advanced encryption and secure tunneling."],
  "zh-TW": ["VLESS", "SS", "Trojan", "VPN IP"],
  jp: ["VLESS", "SS", "Trojan", "VPN IP"],
  nl: ["VLESS", "SS", "Trojan", "Provider", "Protocol", "Split tunneling", "Home", "Nodes", "nodes", "servers", "Download", "Upload", "Server", "Account", "Later", "Proxy", "Direct", "{count} server", "{count} servers", "{count} node", "{count} nodes"],
  de: ["VLESS", "SS", "Trojan", "Download", "Upload", "Server", "Proxy", "Shop", "Version", "Global", "Position"],
  fr: ["VLESS", "SS", "Trojan", "Auto", "Proxy", "Direct", "Version", "Global", "Position", "Total", "Session", "Notifications", "Invitations"],
  es: ["VLESS", "SS", "Trojan", "Proxy", "Global", "Total", "General", "Plan"],
  pt: ["VLESS", "SS", "Trojan", "Download", "Upload", "Proxy", "Global", "Total"],
  ru: ["VLESS", "SS", "Trojan"],
};

describe("every dictionary", () => {
  it("has every key in all ten languages, with the same places to fill", () => {
    for (const key of translationKeys) {
      const wanted = places(translations[key].en);
      for (const lang of LANGUAGES) {
        const text = translations[key][lang];
        expect(text, `${key}/${lang}`).toMatch(/\S/);
        expect(places(text), `${key}/${lang}`).toEqual(wanted);
      }
    }
  });

  it("has the other form of every counted text", () => {
    for (const key of translationKeys) {
      const dot = key.lastIndexOf(".");
      if (dot > 0) expect(translationKeys, key).toContain(`${key.slice(0, dot)}.other`);
    }
  });

  it("leaves no English in the other languages but names and shared words", () => {
    for (const lang of LANGUAGES.slice(1)) {
      const copied = translationKeys
        .map((key) => translations[key])
        .filter((row) => /[A-Za-z]{2}/.test(row.en) && row[lang] === row.en && !SHARED[lang].includes(row.en))
        .map((row) => row.en);
      expect(copied, lang).toEqual([]);
    }
  });

  // The Chinese texts the screens were designed with, byte for byte.
  it.each([
    ["menu_rules", "规则"],
    ["menu_support", "在线客服"],
    ["menu_invite", "我的邀请"],
    ["got_it", "知道了"],
    ["delay_timeout", "超时"],
    ["window_close", "关闭"],
    ["window_minimise", "最小化"],
    ["live_traffic", "实时流量"],
    ["tun_virtual_adapter", "虚拟网卡代理全部流量"],
    ["mode_rule_desc", "根据规则分流"],
    ["my_orders", "我的订单"],
    ["confirm_cancel_text", "您确定要取消此订单吗？此操作无法撤销。"],
    ["invite_desc", "邀请好友注册并付费，即可获得对应订单金额的佣金奖励。佣金可用于充值账户余额。"],
    ["pending_orders_desc", "请先完成待支付订单或取消后再购买新套餐"],
    ["gift_card_hint", "输入礼品卡代码兑换余额、时长或流量"],
    ["prepend_hint", "🔵 前置规则优先匹配"],
    ["core_unreachable", "无法连接到内核，请确保内核已启动"],
    ["err_wrong_credentials", "邮箱或密码错误"],
    ["alert_traffic_exhausted", "流量已用尽，请充值或购买套餐"],
    ["theme_oled-black", "OLED纯黑，省电护眼"],
    ["secure_access", "Secure Access"],
  ])("zh-CN %s is %j", (key, text) => {
    expect(translate("zh-CN", key)).toBe(text);
  });

  it.each([
    ["zh-CN", 5, "订单 X 已支付", "order_paid_toast"],
    ["en", 1, "1 server", "servers"],
    ["en", 5, "5 servers", "servers"],
    ["ru", 1, "1 сервер", "servers"],
    ["ru", 3, "3 сервера", "servers"],
    ["ru", 5, "5 серверов", "servers"],
    ["ru", 21, "21 сервер", "servers"],
    ["de", 1, "1 Gerät", "devices_count"],
    ["de", 2, "2 Geräte", "devices_count"],
    ["zh-CN", 2, "2 个服务器", "servers"],
    ["en", 1234, "1,234 nodes", "nodes"],
    ["de", 1234, "1.234 Knoten", "nodes"],
  ] as const)("%s counts %i as %j", (lang, count, text, key) => {
    if (key === "order_paid_toast") expect(translate(lang, key, { tradeNo: "X" })).toBe(text);
    else expect(translateCount(lang, key, count)).toBe(text);
  });
});

describe("country names", () => {
  it.each([
    ["JP", "日本", "en", "Japan"],
    ["JP", "日本", "de", "Japan"],
    ["JP", "日本", "ru", "Япония"],
    ["JP", "日本", "zh-CN", "日本"],
    ["HK", "香港", "zh-CN", "香港"],
    ["HK", "香港", "en", "Hong Kong"],
    ["HK", "香港", "de", "Hongkong"],
    ["HK", "香港", "ru", "Гонконг"],
    ["DE", "德国", "fr", "Allemagne"],
    ["UK", "英国", "en", "United Kingdom"],
    ["XX", "某地", "en", "某地"],
    ["auto", "Auto", "ru", "Auto"],
  ])("%s (%s) in %s reads %j", (code, listed, lang, shown) => {
    expect(countryName(code, listed, lang)).toBe(shown);
  });

  it("finds a country by its shown name, its own name and its code", () => {
    for (const term of ["japan", "Jap", "日本", "jp"]) expect(countryMatches(term, "JP", "日本", "en"), term).toBe(true);
    expect(countryMatches("Япон", "JP", "日本", "ru")).toBe(true);
    expect(countryMatches("germany", "JP", "日本", "en")).toBe(false);
  });
});
