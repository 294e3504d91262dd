/*
 * Checks that user settings survive a round trip through YAML and that faulty documents are
 * refused with a useful message. Records start from the defaults, get a few changed members, are
 * written to text and read back, and the result is compared as a whole record. Documents written
 * by hand cover the reading side alone: members left out, unknown members and wrong types.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/settings_yaml.h"
#include "support/private_env.h"

namespace tv::config {
namespace {

class SettingsYaml : public ::testing::Test {
 protected:
  // Set before each test body, so the defaults are built under this language; the written text is
  // expected to begin with `language: zh-CN`.
  void SetUp() override { env_.set_lang("zh_CN.UTF-8"); }
  test::PrivateEnv env_;
};

// A failed read records a test failure with the text and the reason, then returns an empty record,
// so the caller's comparison still runs instead of dereferencing a failed result.
UserSettings read_ok(const std::string& text) {
  auto read = read_user_settings_yaml(text);
  EXPECT_TRUE(read) << text << "\n-> " << (read ? "" : read.error());
  return read ? *read : UserSettings{};
}

TEST_F(SettingsYaml, WritesEveryFieldInOrderAndReadsItBack) {
  UserSettings s = default_user_settings();
  auto text = write_user_settings_yaml(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("general:\n  language: zh-CN\n  theme_mode: system\n  auto_launch: false\n", 0), 0u) << *text;
  EXPECT_NE(text->find("proxy:\n  mixed_port: 7890\n  controller_port: 9090\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("  bypass_list:\n  - localhost\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("  - <local>\ntun:\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("    x: null\n"), std::string::npos) << *text;
  EXPECT_EQ(read_ok(*text), s);
}

TEST_F(SettingsYaml, AwkwardValuesReadBackAsTheSameRecord) {
  UserSettings s = default_user_settings();
  // Unquoted, several of these would change meaning: `null` and `~` are YAML nulls, `a: b` is a
  // mapping, `#c` a comment, and ` lead` would lose its space.
  s.proxy.bypass_list = {"123", "true", "null", "", "a: b", "x\ny: 1", "- x", "#c", "~", "0123", " lead"};
  s.tun.dns_hijack.clear();
  s.tun.interface_name = "";
  s.ui.window_state.x = -120;
  s.ui.window_state.y = 2147483647;
  // The largest unsigned 32-bit value, as 2147483647 above is the largest signed one; neither may
  // wrap or turn negative on the way.
  s.general.log_retention_days = 4294967295u;
  auto text = write_user_settings_yaml(s);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  dns_hijack: []\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("    x: -120\n"), std::string::npos) << *text;
  EXPECT_EQ(read_ok(*text), s);
}

TEST_F(SettingsYaml, MissingMembersTakeTheirDefaults) {
  UserSettings port = default_user_settings();
  port.proxy.mixed_port = 7891;
  UserSettings width = default_user_settings();
  width.ui.window_state.width = 800;
  UserSettings text_language = default_user_settings();
  // The document gives 123 without quotes, yet a text field must take it as the string "123".
  text_language.general.language = "123";

  const std::pair<const char*, UserSettings> cases[] = {
      {"", default_user_settings()},
      {"# only a comment\n", default_user_settings()},
      {"proxy:\n  mixed_port: 7891\n", port},
      {"ui:\n", default_user_settings()},
      {"general:\n", default_user_settings()},
      {"ui:\n  window_state:\n    width: 800\n", width},
      {"colour: red\nproxy:\n  shade: [1, {a: 2}]\n", default_user_settings()},
      {"general:\n  language: 123\n", text_language},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_ok(text), expected) << text;
}

TEST_F(SettingsYaml, BadDocumentsFailWithTheReadersText) {
  // Only a fragment is matched, so the rest of the message may change. 70000 is above the u16
  // limit of 65535, and its message must quote the number.
  const std::pair<const char*, const char*> cases[] = {
      {"general: {}\ngeneral: {}\n", "duplicate field `general`"},
      {"general: null\n", "expected struct GeneralSettings"},
      {"general: [1]\n", "expected struct GeneralSettings"},
      {"general: 5\n", "expected struct GeneralSettings"},
      {"- 1\n", "expected struct UserSettings"},
      {"ui:\n  window_state: 3\n", "expected struct WindowState"},
      {"proxy:\n  mixed_port: 70000\n", "70000"},
      {"proxy:\n  mixed_port: abc\n", "expected u16"},
      {"proxy:\n  allow_lan: yes please\n", "expected a boolean"},
      {"proxy: [1\n", "line"},
  };
  for (const auto& [text, fragment] : cases) {
    auto read = read_user_settings_yaml(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().find(fragment), std::string::npos) << text << "\n-> " << read.error();
  }
}

}  // namespace
}  // namespace tv::config
