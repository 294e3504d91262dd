/*
 * Checks the settings record itself, apart from any file format: how the default language is
 * chosen, what the other defaults are and which values the validators refuse. The defaults are the
 * base for the validator tests, which change a valid record in one place and look at the message.
 * Tests that depend on the language hold a private environment and set its variables before asking
 * for the defaults.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/private_env.h"

namespace tv::config {
namespace {

// Folds success and failure into one string, so a table row needs a single expected text for
// either outcome.
std::string failure_text(const Validation& v) { return v ? std::string("ok") : v.error().display(); }

TEST(DefaultLanguage, FollowsTheFirstTwoBytesOfLang) {
  test::PrivateEnv env;
  // The match is exact and case-sensitive: "zh" alone is enough, while "z" is too short and
  // "ZH_CN" does not count. A value that is not valid UTF-8 is treated as unset, even though its
  // first two bytes are "zh".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "en-US"}, {"zh_CN.UTF-8", "zh-CN"}, {"zh", "zh-CN"}, {"z", "en-US"},
      {"ZH_CN", "en-US"},      {"en_GB", "en-US"},       {"ja_JP", "en-US"}, {"ko_KR", "en-US"},
      {"", "en-US"},           {"zh_CN.\xff", "en-US"},
  };
  for (const auto& [lang, expected] : cases) {
    env.set_lang(lang);
    EXPECT_EQ(default_language(), expected) << lang.value_or("<unset>");
    EXPECT_EQ(default_user_settings().general.language, expected);
  }
}

// The messages language outranks LANG here as it does for every other reader of the locale.
TEST(DefaultLanguage, LanguageAndLcVariablesOutrankLang) {
  test::PrivateEnv env;
  env.set_lang("zh_CN.UTF-8");
  // LANG alone would give zh-CN here, so the English answer can come only from LANGUAGE.
  env.set("LANGUAGE", "en");
  EXPECT_EQ(default_general_settings().language, "en-US");
  // The roles are now swapped: LANG is English, and LANGUAGE is removed because it would outrank
  // LC_ALL as well.
  env.set("LANG", "en_US.UTF-8");
  env.set("LANGUAGE", std::nullopt);
  env.set("LC_ALL", "zh_CN.UTF-8");
  EXPECT_EQ(default_general_settings().language, "zh-CN");
}

TEST(DefaultSettings, HoldEveryDocumentedDefault) {
  test::PrivateEnv env;
  env.set_lang(std::nullopt);
  const UserSettings s = default_user_settings();
  EXPECT_EQ(s.general.theme_mode, "system");
  EXPECT_EQ(s.general.log_level, "info");
  EXPECT_EQ(s.general.log_retention_days, 7u);
  EXPECT_EQ(s.proxy.mixed_port, 7890);
  EXPECT_EQ(s.proxy.controller_port, 9090);
  EXPECT_TRUE(s.proxy.ipv6);
  EXPECT_TRUE(s.proxy.system_proxy);
  // The size comes from 3 leading entries, the 16 entries 172.16.* to 172.31.* at indexes 3 to 18,
  // then 192.168.* and <local>: 3 + 16 + 2 = 21. The ASSERT also guards the indexing below.
  ASSERT_EQ(s.proxy.bypass_list.size(), 21u);
  EXPECT_EQ(s.proxy.bypass_list.front(), "localhost");
  EXPECT_EQ(s.proxy.bypass_list[3], "172.16.*");
  EXPECT_EQ(s.proxy.bypass_list[18], "172.31.*");
  EXPECT_EQ(s.proxy.bypass_list[19], "192.168.*");
  EXPECT_EQ(s.proxy.bypass_list.back(), "<local>");
  EXPECT_EQ(s.tun.stack, "gvisor");
  EXPECT_EQ(s.tun.dns_hijack, std::vector<std::string>{"any:53"});
  EXPECT_EQ(s.tun.interface_name, "Mihomo");
  EXPECT_EQ(s.tun.mtu, 9000u);
  EXPECT_EQ(s.ui.mode, "simple");
  EXPECT_EQ(s.ui.proxy_layout_column, 4);
  EXPECT_EQ(s.ui.notice_position, "top-right");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(s.ui.window_state, (WindowState{1000, 700, std::nullopt, std::nullopt, false, false}));
  // The defaults must be valid themselves, as each row of the validator table starts from them.
  EXPECT_TRUE(validate_user_settings(s));
}

struct ValidationCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(UserSettings&);
  const char* display;  // "ok" when valid
};

TEST(Validators, ReportTheFirstFailingFieldWithItsMessage) {
  // Limits are tested on both sides, for example 1279 and 1280 or 65535 and 65536 for the MTU. The
  // rows expecting "ok" for an empty bypass list, an empty interface name and a zero window width
  // record that these are accepted on purpose.
  const ValidationCase cases[] = {
      {"language", [](UserSettings& s) { s.general.language = "fr-FR"; }, "general.language: 无效的语言: fr-FR"},
      {"lower-case language", [](UserSettings& s) { s.general.language = "zh-cn"; }, "general.language: 无效的语言: zh-cn"},
      {"language before theme",
       [](UserSettings& s) {
         // Both fields are wrong, and only the language is reported, so validation stops at the
         // first failure.
         s.general.language = "x";
         s.general.theme_mode = "y";
       },
       "general.language: 无效的语言: x"},
      {"theme", [](UserSettings& s) { s.general.theme_mode = "blue"; }, "general.theme_mode: 无效的主题模式: blue"},
      {"log level", [](UserSettings& s) { s.general.log_level = "all"; }, "general.log_level: 无效的日志级别: all"},
      {"retention 0", [](UserSettings& s) { s.general.log_retention_days = 0; },
       "general.log_retention_days: 日志保留天数必须在 1-365 之间"},
      {"retention 366", [](UserSettings& s) { s.general.log_retention_days = 366; },
       "general.log_retention_days: 日志保留天数必须在 1-365 之间"},
      {"retention 1", [](UserSettings& s) { s.general.log_retention_days = 1; }, "ok"},
      {"retention 365", [](UserSettings& s) { s.general.log_retention_days = 365; }, "ok"},
      {"both ports 0",
       [](UserSettings& s) {
         // Two zero ports are also equal, but the zero check comes first, so the message names
         // mixed_port.
         s.proxy.mixed_port = 0;
         s.proxy.controller_port = 0;
       },
       "proxy.mixed_port: 混合端口不能为 0"},
      {"controller 0", [](UserSettings& s) { s.proxy.controller_port = 0; }, "proxy.controller_port: 控制器端口不能为 0"},
      {"same ports",
       [](UserSettings& s) {
         // Neither port is wrong by itself, so the message is filed under "proxy" without a field
         // name.
         s.proxy.mixed_port = 7890;
         s.proxy.controller_port = 7890;
       },
       "proxy: 混合端口与控制器端口不能相同"},
      {"proxy mode", [](UserSettings& s) { s.proxy.mode = "Rule"; }, "proxy.mode: 无效的代理模式: Rule"},
      {"empty bypass list", [](UserSettings& s) { s.proxy.bypass_list.clear(); }, "ok"},
      {"stack", [](UserSettings& s) { s.tun.stack = "lwip"; }, "tun.stack: 无效的 TUN 栈: lwip"},
      {"mtu 1279", [](UserSettings& s) { s.tun.mtu = 1279; }, "tun.mtu: MTU 必须在 1280-65535 之间"},
      {"mtu 65536", [](UserSettings& s) { s.tun.mtu = 65536; }, "tun.mtu: MTU 必须在 1280-65535 之间"},
      {"mtu 1280", [](UserSettings& s) { s.tun.mtu = 1280; }, "ok"},
      {"mtu 65535", [](UserSettings& s) { s.tun.mtu = 65535; }, "ok"},
      {"empty interface name", [](UserSettings& s) { s.tun.interface_name.clear(); }, "ok"},
      {"ui mode", [](UserSettings& s) { s.ui.mode = "expert"; }, "ui.mode: 无效的 UI 模式: expert"},
      {"columns 0", [](UserSettings& s) { s.ui.proxy_layout_column = 0; }, "ui.proxy_layout_column: 代理页面列数必须在 1-8 之间"},
      {"columns 9", [](UserSettings& s) { s.ui.proxy_layout_column = 9; }, "ui.proxy_layout_column: 代理页面列数必须在 1-8 之间"},
      {"columns 8", [](UserSettings& s) { s.ui.proxy_layout_column = 8; }, "ok"},
      {"notice", [](UserSettings& s) { s.ui.notice_position = "center"; }, "ui.notice_position: 无效的通知位置: center"},
      {"zero window", [](UserSettings& s) { s.ui.window_state.width = 0; }, "ok"},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps one row's change from affecting the next.
    UserSettings s = default_user_settings();
    c.change(s);
    EXPECT_EQ(failure_text(validate_user_settings(s)), c.display) << c.name;
  }
}

TEST(Validators, FailWithTheValidationKind) {
  UserSettings s = default_user_settings();
  s.proxy.mixed_port = 0;
  // Called directly, the section validator already gives the full path with "proxy." in front, so
  // a caller must not add the prefix again.
  auto v = validate_proxy_settings(s.proxy);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code(), "E5002");
  // The field path and the message are held apart here; display() joins them with a colon, as the
  // table above expects.
  EXPECT_EQ(v.error().text(), "proxy.mixed_port");
  EXPECT_EQ(v.error().second_text(), "混合端口不能为 0");
}

}  // namespace
}  // namespace tv::config
