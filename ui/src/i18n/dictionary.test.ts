import { describe, expect, it } from "vitest";
import { countryMatches, countryName } from "./countries";
import { translate, translateCount } from "./language";
import { LANGUAGES, translationKeys, translationTable } from "./translations";

const translations = translationTable();

const places = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

// Texts a language writes as English does: names, protocols and words the language shares.
const SHARED: Readonly<Record<string, readonly string[]>> = {
  "zh-CN": ["VLESS", "SS", "Trojan", "VPN IP", "Auto", "Guest", "Free Plan"],
  "zh-TW": ["VLESS", "SS", "Trojan", "VPN IP"],
  jp: ["VLESS", "SS", "Trojan", "VPN IP"],
  nl: ["VLESS", "SS", "Trojan", "Provider", "Protocol", "Split tunneling", "Home", "Nodes", "nodes", "servers", "Download", "Upload", "Server", "Account", "Later", "Proxy", "Direct", "{count} server", "{count} servers", "{count} node", "{count} nodes"],
  de: ["VLESS", "SS", "Trojan", "Download", "Upload", "Server", "Proxy", "Shop", "Version", "Global", "Position"],
  fr: ["VLESS", "SS", "Trojan", "Auto", "Proxy", "Direct", "Version", "Global", "Position", "Total", "Session", "Notifications", "Invitations"],
  es: ["VLESS", "SS", "Trojan", "Proxy", "Global", "Total", "General", "Plan"],
  pt: ["VLESS", "SS", "Trojan", "Download", "Upload", "Proxy", "Global", "Total"],
  ru: ["VLESS", "SS", "Trojan"],
};

// The dictionary's own rows, in their order; the screens' rows follow them.
const OWN_KEYS = `
  search_placeholder countries profiles settings connect disconnect cancel change_server fastest_country
  secure_core p2p tor all fastest_free_server auto_selected_from assigning_ip get_worldwide coverage_vpn_plus
  unprotected protected encrypt_activity your_ip vpn_ip country provider server_load protocol language general
  connection advanced_settings adblock kill_switch port_forwarding split_tunneling smart off open_cache
  dev_mode_hint dev_mode_unlocked welcome_back sign_in_subtitle email password enter_password next back change
  sign_in no_account create_account create_account_title register_subtitle invite_code invite_code_placeholder
  verification_code enter_code send_code code_sent_hint choose_password create_strong_password password_hint
  have_account nav_home nav_nodes nav_shop nav_settings nodes_title search_nodes no_servers_found fastest_server
  auto_select_best nodes_available servers shop_title periodic_plans onetime_plans no_periodic_plans
  no_onetime_plans plan_details select_period amount_due buy_now processing select_payment no_payment_methods
  confirm_payment complete_payment scan_qrcode payment_page_opened reopen_payment order_complete
  order_success_msg done order_no plan handling_fee view_details payment_completed checkout_failed devices
  payment_qrcode create_order_failed coupon_code coupon_placeholder verify clear coupon_valid coupon_invalid
  coupon_discount coupon_fixed_discount verify_failed gift_card redeem_gift_card gift_card_desc
  gift_card_placeholder redeem redeeming redeem_success redeem_failed balance_recharged days_extended
  traffic_added add_balance extend_time add_traffic original_price payment_success order_paid period_month
  period_quarter period_half_year period_year period_two_year period_three_year period_onetime traffic_usage
  used total free_plan remaining_traffic remaining_days session_usage connection_details no_server_selected
  connected_status disconnected_status local_ip fetching realtime_speed download upload connection_duration
  location city_node server encryption_protocol hours minutes seconds connected_to connecting_status
  current_selection auto_select_optimal quick_connect connecting_text connection_secure establishing_tunnel
  connect_to_protect manage_subscriptions enter_subscription_url default_subscription nodes_count just_now
  minutes_ago hours_ago days_ago no_profiles import_to_add account subscription orders invite traffic_log
  notices about logout version features adblock_setting on notifications traffic_logs help_support export_logs
  exporting_logs export_success export_failed export_logs_desc tun_mode tun_mode_desc proxy_mode open_in_browser
  contact_support support_external_desc open_support support_load_error load_failed sign_out traffic_used
  expires reset_day loading init_failed retry login_failed register_failed email_not_allowed email_username
  pending_orders_hint subscription_not_loaded config_invalid got_it update_available later update
`.trim().split(/\s+/);

it("starts with its own 226 rows in their order", () => {
  expect(OWN_KEYS).toHaveLength(226);
  expect(translationKeys.slice(0, OWN_KEYS.length)).toEqual(OWN_KEYS);
  expect(translationKeys.slice(OWN_KEYS.length)).not.toContain("pending_orders_hint");
});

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
    ["secure_access", "安全访问"],
    ["map_you", "你"],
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
