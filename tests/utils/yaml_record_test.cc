/*
 * Reads YAML text straight into plain structs and checks both the values and the exact error
 * messages. Each struct has a json_record overload that binds field names to members, and the YAML
 * reader uses these same JSON descriptions. Settings and its parts declare defaults, so absent
 * keys are accepted, while Dns declares none and shows how a required key is reported. Messages
 * combine the path to the value, the complaint, and a line and column counted from 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/yaml.h"

namespace {

struct Window {
  std::uint32_t width = 1000;
  std::optional<std::int32_t> x;
};
struct Ui {
  std::string mode = "simple";
  Window window_state;
};
struct Settings {
  Ui ui;
  // The default applies when the key is absent. A key written with no value gives an empty list
  // instead.
  std::vector<std::string> dns_hijack{"any:53"};
};
struct Dns {
  bool enable = false;
  std::optional<std::string> listen;
};
struct Override {
  std::optional<Dns> dns;
};

// The overload is selected by its tag type and has to live in the struct's own namespace, where
// argument-dependent lookup from the library's templates can find it.
inline auto json_record(tv::json::RecordTag<Window>) {
  using tv::json::field;
  return tv::json::record<Window>("WindowState", field("width", &Window::width), field("x", &Window::x))
      .with_defaults([] { return Window{}; });
}
inline auto json_record(tv::json::RecordTag<Ui>) {
  using tv::json::field;
  // The name given here is what messages show, so an error about Ui speaks of "struct UiSettings".
  return tv::json::record<Ui>("UiSettings", field("mode", &Ui::mode), field("window_state", &Ui::window_state))
      .with_defaults([] { return Ui{}; });
}
inline auto json_record(tv::json::RecordTag<Settings>) {
  using tv::json::field;
  return tv::json::record<Settings>("UserSettings", field("ui", &Settings::ui),
                                    field("dns_hijack", &Settings::dns_hijack))
      .with_defaults([] { return Settings{}; });
}
inline auto json_record(tv::json::RecordTag<Dns>) {
  using tv::json::field;
  // Without defaults, enable must be present. listen may be left out because it is optional.
  return tv::json::record<Dns>("DnsConfig", field("enable", &Dns::enable), field("listen", &Dns::listen));
}
inline auto json_record(tv::json::RecordTag<Override>) {
  using tv::json::field;
  return tv::json::record<Override>("DnsOverrideConfig", field("dns", &Override::dns));
}

// Reduces a reading to its message, or to "<ok>" on success, so that an unexpected success shows
// up as a plain text difference.
template <class T>
std::string error_of(std::string_view text, bool empty_ok = true) {
  auto r = tv::yaml::read_text<T>(text, empty_ok);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(YamlRecord, Messages) {
  struct Case {
    std::string text;
    std::string want;
  };
  // 4294967296 is one more than a u32 can hold. A struct may also be given as a list in field
  // order, which is why "- 1" complains about item [0] as the ui field and a list of three fails
  // on length. A duplicate is reported where the second key stands.
  const Case cases[] = {
      {"ui:\n  window_state:\n    width: 4294967296\n",
       "ui.window_state.width: invalid value: integer `4294967296`, expected u32 at line 3 column 12"},
      {"ui:\n  window_state:\n    width: '800'\n",
       "ui.window_state.width: invalid type: string \"800\", expected u32 at line 3 column 12"},
      {"ui:\n  window_state:\n    x: 1.5\n",
       "ui.window_state.x: invalid type: floating point `1.5`, expected i32 at line 3 column 8"},
      {"ui: {}\nui: {}\n", "duplicate field `ui` at line 2 column 1"},
      {"ui: null\n", "ui: invalid type: unit value, expected struct UiSettings at line 1 column 5"},
      {"ui: [a, {}, c]\n", "ui: invalid length 3, expected sequence of 2 elements at line 1 column 5"},
      {"ui: 5\n", "ui: invalid type: integer `5`, expected struct UiSettings at line 1 column 5"},
      {"- 1\n", "[0]: invalid type: integer `1`, expected struct UiSettings at line 1 column 3"},
      {"dns_hijack: [a, {b: c}]\n", "dns_hijack[1]: invalid type: map, expected a string at line 1 column 17"},
      {"dns_hijack: x\n", "dns_hijack: invalid type: string \"x\", expected a sequence at line 1 column 13"},
      {"text\n", "invalid type: string \"text\", expected struct UserSettings at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Settings>(c.text), c.want) << c.text;
}

TEST(YamlRecord, EmptyValuesAndDefaults) {
  auto empty = tv::yaml::read_text<Settings>("", true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ui.mode, "simple");
  EXPECT_EQ(error_of<Settings>("# nothing\n", false), "EOF while parsing a value");

  // The unknown key colour is skipped, and x stays unset.
  auto r = tv::yaml::read_text<Settings>("ui:\n  mode: 123\n  window_state:\n    width: 800\n    colour: red\n"
                                         "dns_hijack:\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->ui.mode, "123");  // any scalar reads as a text
  EXPECT_EQ(r->ui.window_state.width, 800u);
  EXPECT_EQ(r->ui.window_state.x, std::nullopt);
  EXPECT_TRUE(r->dns_hijack.empty());

  // A key with nothing after it reads as a struct of defaults, whereas the written null in the
  // table above is a type error.
  auto ui_empty = tv::yaml::read_text<Settings>("ui:\n");
  ASSERT_TRUE(ui_empty);
  EXPECT_EQ(ui_empty->ui.window_state.width, 1000u);

  auto x = tv::yaml::read_text<Settings>("ui: {window_state: {x: -120}}\n");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->ui.window_state.x, -120);
}

TEST(YamlRecord, RequiredAndNullableMembers) {
  auto r = tv::yaml::read_text<Override>("dns:\n  listen: 0.0.0.0:1053\n");
  ASSERT_FALSE(r);
  // A missing key has no place of its own, so the position is where the mapping that lacks it
  // begins.
  EXPECT_EQ(r.error().message, "dns: missing field `enable` at line 2 column 3");
  EXPECT_EQ(r.error().line, 2u);
  // An optional struct stays unset for a written null, for an empty value, and when its key is
  // absent.
  for (const char* absent : {"dns: ~\n", "dns: null\n", "dns:\n", "hosts: {a: b}\n"}) {
    auto o = tv::yaml::read_text<Override>(absent);
    ASSERT_TRUE(o) << absent;
    EXPECT_FALSE(o->dns) << absent;
  }
  EXPECT_EQ(error_of<Override>("dns: [true, x, y]\n"),
            "dns: invalid length 3, expected sequence of 2 elements at line 1 column 6");
  // "yes" is a string to this reader, so a boolean field refuses it.
  EXPECT_EQ(error_of<Override>("dns: {enable: yes}\n"),
            "dns.enable: invalid type: string \"yes\", expected a boolean at line 1 column 15");
}

}  // namespace
