/*
 * Converts JSON values that are already parsed into C++ scalars, containers and records, and
 * compares the results or the exact error messages. The messages carry no line or column, since a
 * parsed value no longer knows its place in the text. Three record types cover the ways an absent
 * member can be handled: Window takes it from a default record, Patch leaves an optional empty,
 * and Strict refuses unless the field is marked with or_default. read_as picks up these rules from
 * the json_record overload of the type, and error_of turns its result into a string for
 * comparison.
 */
#include "utils/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using tv::json::Json;
using tv::json::read_as;

struct Window {
  std::uint32_t width = 1000;
  std::uint32_t height = 700;
  std::optional<std::int32_t> x;
  bool maximized = false;
};
// Supplies the starting record for each member that the input leaves out. It is passed below as a
// function pointer, where a lambda would serve as well.
Window default_window() { return Window{}; }
inline auto json_record(tv::json::RecordTag<Window>) {
  using tv::json::field;
  return tv::json::record<Window>("Window", field("width", &Window::width), field("height", &Window::height),
                                  field("x", &Window::x), field("maximized", &Window::maximized))
      .with_defaults(&default_window);
}

struct Patch {
  std::optional<std::uint16_t> port;
  std::optional<std::string> mode;
};
// No defaults are given, yet both keys may be absent from an object, because an absent optional
// member reads as empty. The array form is stricter and needs both elements.
inline auto json_record(tv::json::RecordTag<Patch>) {
  using tv::json::field;
  return tv::json::record<Patch>("Patch", field("port", &Patch::port), field("mode", &Patch::mode));
}

struct Strict {
  std::string name;
  bool enable = false;
  std::vector<std::string> tags;
  std::uint32_t count = 5;
  bool flag = false;
};
// name and enable are required. A field marked with or_default may be absent and then keeps its
// member initializer, so count ends up as 5 and not 0. flag replaces the usual bool reader with a
// lenient one, which accepts values that enable would refuse.
inline auto json_record(tv::json::RecordTag<Strict>) {
  using tv::json::field;
  return tv::json::record<Strict>("Strict", field("name", &Strict::name), field("enable", &Strict::enable),
                                  field("tags", &Strict::tags).or_default(),
                                  field("count", &Strict::count).or_default(),
                                  field("flag", &Strict::flag, tv::json::read_lenient_flag).or_default());
}

// Success becomes "<ok>", which differs from the expected error texts, so a read that wrongly
// succeeds fails the comparison.
template <class T>
std::string error_of(const Json& value) {
  auto r = read_as<T>(value);
  return r ? std::string("<ok>") : r.error();
}

TEST(JsonValue, ScalarMessages) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {error_of<std::uint16_t>(Json("7890")), "invalid type: string \"7890\", expected u16"},
      {error_of<std::uint16_t>(Json(70000)), "invalid value: integer `70000`, expected u16"},
      {error_of<std::uint16_t>(Json(-1)), "invalid value: integer `-1`, expected u16"},
      {error_of<std::uint16_t>(Json(1.5)), "invalid type: floating point `1.5`, expected u16"},
      {error_of<std::uint32_t>(Json(1500.0)), "invalid type: floating point `1500.0`, expected u32"},
      {error_of<std::uint8_t>(Json(300)), "invalid value: integer `300`, expected u8"},
      {error_of<std::int32_t>(Json(3000000000LL)), "invalid value: integer `3000000000`, expected i32"},
      {error_of<std::int64_t>(Json(18446744073709551615ULL)),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {error_of<std::string>(Json(nullptr)), "invalid type: null, expected a string"},
      {error_of<std::string>(Json(5)), "invalid type: integer `5`, expected a string"},
      {error_of<bool>(Json("yes")), "invalid type: string \"yes\", expected a boolean"},
      {error_of<bool>(Json::array()), "invalid type: sequence, expected a boolean"},
      {error_of<std::vector<std::string>>(Json::object()), "invalid type: map, expected a sequence"},
      {error_of<std::vector<std::string>>(Json::array({"a", 1})), "invalid type: integer `1`, expected a string"},
      {error_of<std::map<std::string, int>>(Json(true)), "invalid type: boolean `true`, expected a map"},
      {error_of<double>(Json("1")), "invalid type: string \"1\", expected f64"},
      {error_of<std::uint16_t>(Json("a\"b\\c\nd\x01")), "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The limits of the integer types must pass unchanged, including the lowest signed values, which
// have no positive counterpart of the same width. An integer is accepted where a double is wanted,
// and null is a valid empty optional although a plain string refuses it.
TEST(JsonValue, ScalarValues) {
  EXPECT_EQ(*read_as<std::uint16_t>(Json(65535)), 65535);
  EXPECT_EQ(*read_as<std::int32_t>(Json(-2147483648LL)), INT32_MIN);
  EXPECT_EQ(*read_as<std::int64_t>(Json(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(*read_as<std::uint64_t>(Json(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(*read_as<double>(Json(3)), 3.0);
  EXPECT_EQ(*read_as<std::optional<std::string>>(Json(nullptr)), std::nullopt);
  EXPECT_EQ(*read_as<std::optional<std::string>>(Json("x")), std::optional<std::string>("x"));
  EXPECT_EQ(*read_as<Json>(Json::parse(R"({"a":[1,2.5,null]})")), Json::parse(R"({"a":[1,2.5,null]})"));
  auto m = read_as<std::map<std::string, int>>(Json::parse(R"({"a":1,"b":2})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->at("b"), 2);
}

// The given width of 800 replaces the default 1000, the unknown key "colour" is skipped, and
// height stays at 700.
TEST(JsonValue, RecordWithDefaults) {
  auto w = read_as<Window>(Json::parse(R"({"width":800,"colour":"red"})"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->width, 800u);
  EXPECT_EQ(w->height, 700u);
  EXPECT_EQ(w->x, std::nullopt);

  auto y = read_as<Window>(Json::parse(R"({"x":-40})"));
  ASSERT_TRUE(y);
  EXPECT_EQ(y->x, -40);

  // Array elements go to the members in declared order: 1 to width, 2 to height. The two members
  // left over keep their defaults.
  auto positional = read_as<Window>(Json::parse(R"([1, 2])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->height, 2u);
  EXPECT_EQ(positional->x, std::nullopt);

  EXPECT_EQ(error_of<Window>(Json(nullptr)), "invalid type: null, expected struct Window");
  EXPECT_EQ(error_of<Window>(Json("w")), "invalid type: string \"w\", expected struct Window");
  // Defaults make a short array acceptable but not a long one: Window has four fields, so a fifth
  // element is an error.
  EXPECT_EQ(error_of<Window>(Json::parse("[1,2,3,false,5]")),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(error_of<Window>(Json::parse(R"({"width":4294967296})")),
            "invalid value: integer `4294967296`, expected u32");
}

// Both members are wrong and name comes first in the text, but the read stops at the first failure
// it meets, so the message is about enable.
TEST(JsonValue, MembersAreCheckedInTheValuesOrder) {
  // A parsed object iterates its keys sorted, so "a..." is read (and fails) before "m...".
  EXPECT_EQ(error_of<Strict>(Json::parse(R"({"name":1,"enable":"x"})")),
            "invalid type: string \"x\", expected a boolean");
}

// An object may leave out either key, while an array must have exactly two elements even though
// both may be null. A null inside an object also reads as empty, so the result does not tell it
// from an absent key.
TEST(JsonValue, PatchRecordsAndPositionalForm) {
  auto empty = read_as<Patch>(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->port);
  auto nulls = read_as<Patch>(Json::parse("[null,null]"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(error_of<Patch>(Json::parse("[null]")), "invalid length 1, expected struct Patch with 2 elements");
  EXPECT_EQ(error_of<Patch>(Json::parse("[null,null,null]")), "invalid length 3, expected fewer elements in array");
  auto set = read_as<Patch>(Json::parse(R"({"port":7891,"mode":null})"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->port, 7891);
  EXPECT_FALSE(set->mode);
}

// When a required member is absent the message names it by its JSON key. The array form counts the
// or_default fields too, which is why one element is compared with 5 and not with the two required
// members.
TEST(JsonValue, RequiredMembers) {
  EXPECT_EQ(error_of<Strict>(Json::parse(R"({"enable":true})")), "missing field `name`");
  EXPECT_EQ(error_of<Strict>(Json::parse(R"({"name":"n"})")), "missing field `enable`");
  EXPECT_EQ(error_of<Strict>(Json::parse(R"(["n"])")), "invalid length 1, expected struct Strict with 5 elements");
  auto s = read_as<Strict>(Json::parse(R"({"name":"n","enable":false})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 5u);
  EXPECT_TRUE(s->tags.empty());
}

// A flag of the wrong kind reads as false and does not fail the record. Nonzero integers are true,
// but the float 1.0 is false. Words are matched without regard to case and without trimming, so
// "TRUE" is true and " true" is not.
TEST(JsonValue, LenientFlagMember) {
  struct Case {
    const char* flag;
    bool want;
  };
  const Case cases[] = {{"1", true},     {"-1", true},     {"0", false},   {"1.0", false}, {"\"TRUE\"", true},
                        {"\"Yes\"", true}, {"\" true\"", false}, {"null", false}, {"[]", false}, {"{}", false}};
  for (const auto& c : cases) {
    // The row is pasted in as raw JSON, so rows that stand for strings bring their own quotes.
    auto s = read_as<Strict>(Json::parse(std::string(R"({"name":"n","enable":true,"flag":)") + c.flag + "}"));
    ASSERT_TRUE(s) << c.flag;
    EXPECT_EQ(s->flag, c.want) << c.flag;
  }
}

}  // namespace
