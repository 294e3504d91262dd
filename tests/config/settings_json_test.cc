/*
 * Pins down the JSON form of the user settings: the exact text the writers give, the records and
 * messages the readers give, and the effect of a partial patch. Both whole-record readers fill
 * gaps from the defaults, so most expected records are the defaults with one member changed. A
 * patch takes two steps, reading and then applying to a stored record, and its meaning is judged
 * by the record it leaves. Messages are compared as whole strings, so a change of wording in a
 * reader has to be matched in the tables.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/settings_json.h"
#include "config/settings_patch.h"
#include "support/private_env.h"

namespace tv::config {
namespace {

using nlohmann::json;

class SettingsJson : public ::testing::Test {
 protected:
  // The default language depends on the environment, so without this the expected "en-US" would
  // fail on a machine set to Chinese.
  void SetUp() override { env_.set_lang(std::nullopt); }
  test::PrivateEnv env_;
};

TEST_F(SettingsJson, CompactFormListsEveryMemberInOrder) {
  const std::string text = write_user_settings(default_user_settings());
  // rfind with position 0 can match only at the very start, so a result of 0 is a prefix test.
  EXPECT_EQ(text.rfind(R"({"general":{"language":"en-US","theme_mode":"system","auto_launch":false,)", 0), 0u);
  // The fragment runs from the last member of one section into the next, which fixes the order of
  // the sections as well as of their members.
  EXPECT_NE(text.find(R"("log_retention_days":7},"proxy":{"mixed_port":7890,"controller_port":9090,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("mode":"rule","system_proxy":true,"bypass_list":["localhost","127.*","10.*",)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("tun":{"enable":false,"stack":"gvisor","auto_route":true,"strict_route":true,)"
                      R"("auto_detect_interface":true,"dns_hijack":["any:53"],"interface_name":"Mihomo","mtu":9000})"),
            std::string::npos);
  // Unset positions are written as null and not left out. The three closing braces end
  // window_state, ui and the whole object.
  EXPECT_NE(text.find(R"("proxy_layout_column":4,"notice_position":"top-right",)"
                      R"("window_state":{"width":1000,"height":700,"x":null,"y":null,"maximized":false,)"
                      R"("fullscreen":false}}})"),
            std::string::npos);
  // This works as a test of compactness because none of the default strings holds a space.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST_F(SettingsJson, WindowStateAloneAndNegativePositions) {
  EXPECT_EQ(write_window_state(WindowState{}),
            R"({"width":1000,"height":700,"x":null,"y":null,"maximized":false,"fullscreen":false})");
  WindowState w;
  w.x = -120;
  w.y = 5;
  EXPECT_EQ(write_window_state(w),
            R"({"width":1000,"height":700,"x":-120,"y":5,"maximized":false,"fullscreen":false})");
}

TEST_F(SettingsJson, PrettyFormIndentsTwoSpacesWithoutFinalLineBreak) {
  UserSettings s = default_user_settings();
  // An empty list has its own layout: it stays on one line as [] where a filled one puts each item
  // on a line.
  s.tun.dns_hijack.clear();
  const std::string text = write_user_settings_pretty(s);
  EXPECT_EQ(text.rfind("{\n  \"general\": {\n    \"language\": \"en-US\",\n", 0), 0u);
  EXPECT_NE(text.find("    \"bypass_list\": [\n      \"localhost\",\n"), std::string::npos);
  EXPECT_NE(text.find("      \"<local>\"\n    ]\n  },\n"), std::string::npos);
  EXPECT_NE(text.find("    \"dns_hijack\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("      \"x\": null,\n      \"y\": null,\n"), std::string::npos);
  // ends_with anchors the last brace to the end of the text, so a trailing line break would fail
  // here.
  EXPECT_TRUE(text.ends_with("\n      \"fullscreen\": false\n    }\n  }\n}"));
  // Parsing removes the whitespace, so this compares content only. Member order plays no part,
  // since json compares objects by key.
  EXPECT_EQ(json::parse(text), json::parse(write_user_settings(s)));
}

TEST_F(SettingsJson, ValueAndTextReadersFillDefaults) {
  UserSettings only_port = default_user_settings();
  only_port.proxy.mixed_port = 7891;
  WindowState partial;
  // Only y differs from a fresh WindowState, so the expected window keeps 1000 by 700 and no x,
  // just as the input with "x":null must.
  partial.y = -40;
  UserSettings only_window = default_user_settings();
  only_window.ui.window_state = partial;
  UserSettings language_only = default_user_settings();
  language_only.general.language = "ja-JP";

  // A section or the whole record may also come as an array, whose elements are taken by position:
  // in the last row the first element is general and its first member is the language. Unknown
  // names are skipped at both levels.
  const std::pair<const char*, UserSettings> cases[] = {
      {"{}", default_user_settings()},
      {"[]", default_user_settings()},
      {R"({"proxy":{"mixed_port":7891}})", only_port},
      {R"({"ui":{"window_state":{"y":-40,"x":null}}})", only_window},
      {R"({"general":{"colour":"red"},"extra":[1,{"a":2}]})", default_user_settings()},
      {R"([{"language":"ja-JP"}])", language_only},
  };
  for (const auto& [text, expected] : cases) {
    auto from_value = read_user_settings_value(json::parse(text));
    ASSERT_TRUE(from_value) << text << ": " << from_value.error();
    EXPECT_EQ(*from_value, expected) << text;
    // The added blanks and line break show that whitespace around the document is accepted by the
    // text reader.
    auto from_text = read_user_settings_text(std::string("  ") + text + "\n");
    ASSERT_TRUE(from_text) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, expected) << text;
  }
}

TEST_F(SettingsJson, ValueReaderMessages) {
  // A wrong JSON kind gives "invalid type", a whole number outside the range gives "invalid
  // value": 70000 is above the u16 limit of 65535. 1500.0 is refused for its kind although it has
  // no fraction. In the row with two mistakes allow_lan is reported although mode comes first in
  // the text, because json keeps object keys sorted by name and the written order is lost.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected struct UserSettings"},
      {R"({"general":null})", "invalid type: null, expected struct GeneralSettings"},
      {R"({"proxy":{"mixed_port":"7890"}})", R"(invalid type: string "7890", expected u16)"},
      {R"({"proxy":{"mixed_port":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"proxy":{"mixed_port":-1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"ui":{"proxy_layout_column":300}})", "invalid value: integer `300`, expected u8"},
      {R"({"tun":{"mtu":1500.0}})", "invalid type: floating point `1500.0`, expected u32"},
      {R"({"proxy":{"mode":1,"allow_lan":"yes"}})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"proxy":{"bypass_list":"x"}})", R"(invalid type: string "x", expected a sequence)"},
      {R"({"proxy":{"bypass_list":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"ui":{"window_state":{"x":1.5}}})", "invalid type: floating point `1.5`, expected i32"},
      {"[{},{},{},{},{}]", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_user_settings_value(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST_F(SettingsJson, TextReaderPlacesItsMessages) {
  // Columns count from 1. The duplicate is noticed at column 23, the closing quote of the second
  // "general", and the surplus array element at column 14, where the fifth {} opens. Duplicates
  // can be tested only through the text reader, since json::parse has already merged them into one
  // member.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"general":{},"general":{}})", "duplicate field `general` at line 1 column 23"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[{},{},{},{},{}]", "trailing characters at line 1 column 14"},
      {"null", "invalid type: null, expected struct UserSettings at line 1 column 4"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_user_settings_text(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST_F(SettingsJson, ExportedTextReadsBack) {
  UserSettings s = default_user_settings();
  s.general.language = "ko-KR";
  // The quote and the line break must be escaped and the ü must survive as UTF-8, so this list
  // tests both directions of the string handling.
  s.proxy.bypass_list = {"a\"b", "ü\n"};
  s.ui.window_state.x = -3;
  auto read = read_user_settings_text(write_user_settings_pretty(s));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, s);
}

TEST_F(SettingsJson, PatchReaderKeepsAbsenceAndChecksArrayLength) {
  // Unlike the full record, a patch given as an array must have exactly its number of elements:
  // four sections, or seven members for general. Nothing is filled in for a short one.
  const std::pair<const char*, const char*> failures[] = {
      {"null", "invalid type: null, expected struct SettingsPatch"},
      {"[null]", "invalid length 1, expected struct SettingsPatch with 4 elements"},
      {"[null,null,null,null,null]", "invalid length 5, expected fewer elements in array"},
      {R"({"general":[null]})", "invalid length 1, expected struct GeneralSettingsPatch with 7 elements"},
      {R"({"proxy":{"mixed_port":70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"proxy":{"mixed_port":"1"}})", R"(invalid type: string "1", expected u16)"},
      {R"({"ui":5})", "invalid type: integer `5`, expected struct UiSettingsPatch"},
  };
  for (const auto& [text, message] : failures) {
    auto read = read_settings_patch(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
  // A missing member, a null and an unknown name all mean "leave as it is", so applying any of
  // these patches must change nothing.
  for (const char* empty : {"{}", "[null,null,null,null]", R"({"general":null,"extra":1})",
                            R"({"general":{"language":null,"colour":"x"}})"}) {
    auto read = read_settings_patch(json::parse(empty));
    ASSERT_TRUE(read) << empty << ": " << read.error();
    UserSettings s = default_user_settings();
    apply_settings_patch(s, *read);
    EXPECT_EQ(s, default_user_settings()) << empty;
  }
}

TEST_F(SettingsJson, PatchReplacesOnlyGivenFields) {
  UserSettings stored = default_user_settings();
  stored.ui.mode = "professional";
  // Each member is moved off its default, so that any value surviving from the stored window would
  // show in the comparison.
  stored.ui.window_state = WindowState{1, 2, 3, 4, true, true};
  auto patch = read_settings_patch(json::parse(
      R"({"proxy":{"mode":"global","bypass_list":[]},"tun":{"dns_hijack":["tcp://1.1.1.1:53"]},)"
      R"("ui":{"window_state":{"width":800}}})"));
  ASSERT_TRUE(patch) << patch.error();
  UserSettings expected = stored;
  expected.proxy.mode = "global";
  // An empty list in a patch is a given value and clears the stored one; it is not taken as
  // absent.
  expected.proxy.bypass_list.clear();
  expected.tun.dns_hijack = {"tcp://1.1.1.1:53"};
  // window_state is replaced as a whole and not merged: the patch names only the width 800, so the
  // height goes from 2 back to the default 700, and the position and both flags are reset too.
  expected.ui.window_state = WindowState{800, 700, std::nullopt, std::nullopt, false, false};
  apply_settings_patch(stored, *patch);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(stored.ui.mode, "professional");
}

}  // namespace
}  // namespace tv::config
