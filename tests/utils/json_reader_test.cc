/*
 * Reads JSON text into C++ records and compares either the filled record or the exact error
 * message, down to line and column. The json_record overloads tie JSON keys to member pointers,
 * and read_text uses them to fill the type it is asked for. Settings contains General and Proxy,
 * so one read of it passes through three of these descriptions. Message tests go through error_of,
 * which turns a result into a plain string; value tests look at the result itself.
 */
#include "utils/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using tv::json::Json;
using tv::json::read_text;

struct General {
  std::string language = "en-US";
  std::uint32_t log_retention_days = 7;
};
struct Proxy {
  std::uint16_t mixed_port = 7890;
  std::vector<std::string> bypass_list{"localhost"};
  // Optional, so a record that was given no x can be told from one where x is 0.
  std::optional<std::int32_t> x;
};
struct Settings {
  General general;
  Proxy proxy;
};
struct Strict {
  std::string name;
  bool enable = false;
};

// The overload sits in the same namespace as its record type, so a call with RecordTag<General>
// can find it by argument-dependent lookup. The name given here is the one that error messages
// print after "struct", not the C++ type name.
inline auto json_record(tv::json::RecordTag<General>) {
  using tv::json::field;
  return tv::json::record<General>("GeneralSettings", field("language", &General::language),
                                   field("log_retention_days", &General::log_retention_days))
      .with_defaults([] { return General{}; });
}
inline auto json_record(tv::json::RecordTag<Proxy>) {
  using tv::json::field;
  return tv::json::record<Proxy>("ProxySettings", field("mixed_port", &Proxy::mixed_port),
                                 field("bypass_list", &Proxy::bypass_list), field("x", &Proxy::x))
      .with_defaults([] { return Proxy{}; });
}
inline auto json_record(tv::json::RecordTag<Settings>) {
  using tv::json::field;
  return tv::json::record<Settings>("UserSettings", field("general", &Settings::general),
                                    field("proxy", &Settings::proxy))
      .with_defaults([] { return Settings{}; });
}
// Without with_defaults both keys are required: the member initializer of enable does not stand in
// for a key that is absent from the text.
inline auto json_record(tv::json::RecordTag<Strict>) {
  using tv::json::field;
  return tv::json::record<Strict>("Strict", field("name", &Strict::name), field("enable", &Strict::enable));
}

// Reduces a read to one string, so that a table row can expect either a message or success. The
// "<ok>" marker differs from the expected error texts, so an unexpected success shows up as a
// mismatch.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? std::string("<ok>") : r.error();
}

// Columns count from 1 and point at the last character read when the error was noticed. In the
// first row the second "general" fills columns 15 to 23, so the duplicate is reported at 23,
// before its value is read. A bad value is reported at its own end: 70000 fills columns 24 to 28.
// Empty input gives column 0, and a newline starts the column count again, as the last row shows.
// The value of an unknown key such as "colour" must still be well-formed.
TEST(JsonReader, RecordMessages) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {R"({"general":{},"general":{}})", "duplicate field `general` at line 1 column 23"},
      {R"({"proxy":{"mixed_port":"7890"}})", "invalid type: string \"7890\", expected u16 at line 1 column 29"},
      {R"({"proxy":{"mixed_port":70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 28"},
      {R"({"proxy":{"mixed_port":-1}})", "invalid value: integer `-1`, expected u16 at line 1 column 25"},
      {R"({"proxy":{"mixed_port":1.5}})", "invalid type: floating point `1.5`, expected u16 at line 1 column 26"},
      {R"({"general":{"log_retention_days":1500.0}})",
       "invalid type: floating point `1500.0`, expected u32 at line 1 column 39"},
      {R"({"proxy":{"bypass_list":["a",1]}})", "invalid type: integer `1`, expected a string at line 1 column 30"},
      {R"({"proxy":{"bypass_list":"a"}})", "invalid type: string \"a\", expected a sequence at line 1 column 27"},
      {R"({"proxy":{"x":true}})", "invalid type: boolean `true`, expected i32 at line 1 column 18"},
      {"null", "invalid type: null, expected struct UserSettings at line 1 column 4"},
      {R"({"general":null})", "invalid type: null, expected struct GeneralSettings at line 1 column 15"},
      {R"({"general":[]} x)", "trailing characters at line 1 column 16"},
      {R"([{}, {}, {}])", "trailing characters at line 1 column 10"},
      {R"({"general":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"general":{"language":"en")", "EOF while parsing an object at line 1 column 27"},
      {R"({"general":{"language":"en",}})", "trailing comma at line 1 column 29"},
      {R"({"general" {}})", "expected `:` at line 1 column 12"},
      {R"({"general":{} "proxy":{}})", "expected `,` or `}` at line 1 column 15"},
      {R"({"colour":tru})", "expected ident at line 1 column 14"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"general\": {\n    \"log_retention_days\": -1\n  }\n}",
       "invalid value: integer `-1`, expected u32 at line 3 column 28"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Settings>(c.text), c.want) << c.text;
}

// Reading into Json accepts any shape, so what remains are errors of the JSON grammar and its
// limits. A lone high surrogate fails at column 7, right after its four hex digits and before the
// closing quote. Text that stops too early is told apart from a wrong character: "1." reports the
// end of input, "1.x" an invalid number.
TEST(JsonReader, ValueMessages) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Json>(c.text), c.want) << c.text;
}

// A missing key can be known only once the object closes, so that error points at the closing
// brace, column 12 in the first case. An array fills the members in declared order and must supply
// both, because Strict has no defaults.
TEST(JsonReader, MissingAndShortRecords) {
  EXPECT_EQ(error_of<Strict>(R"({"name":"x"})"), "missing field `enable` at line 1 column 12");
  EXPECT_EQ(error_of<Strict>(R"(["x"])"), "invalid length 1, expected struct Strict with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of<Strict>(R"({"name":"x","enable":true,"name":"y"})"), "duplicate field `name` at line 1 column 32");
  // Repeated unknown keys are skipped like any unknown key.
  EXPECT_EQ(error_of<Strict>(R"({"c":1,"c":2,"name":"x","enable":true})"), "<ok>");
}

// Defaults apply member by member: proxy is present but has no bypass_list, so that list keeps
// "localhost" while mixed_port changes. White space around the document and a nested value under
// an unknown key are skipped.
TEST(JsonReader, ReadsRecordsWithDefaults) {
  auto s = read_text<Settings>(" \n{\"proxy\":{\"mixed_port\":7891,\"x\":-40},\"extra\":{\"deep\":[1,{\"a\":null}]}}\n ");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->proxy.mixed_port, 7891);
  EXPECT_EQ(s->proxy.x, -40);
  EXPECT_EQ(s->proxy.bypass_list, std::vector<std::string>{"localhost"});
  EXPECT_EQ(s->general.language, "en-US");

  // A short array is allowed for a record with defaults: the one element fills general, and proxy,
  // second in the order, keeps port 7890.
  auto positional = read_text<Settings>(R"([{"language":"zh-CN"}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->general.language, "zh-CN");
  EXPECT_EQ(positional->proxy.mixed_port, 7890);

  auto empty = read_text<Settings>("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->general.log_retention_days, 7u);
}

// The spelling decides the kind of number: 1 is an integer, while 1.0 and 1e2 are floats. The
// largest 64-bit unsigned value stays exact, and one more than that becomes a float instead of
// wrapping. The surrogate pair in "s" joins into one four-byte UTF-8 character. A repeated key in
// a plain Json object keeps the last value, here 2, whereas a repeated known key in a record is an
// error.
TEST(JsonReader, KeepsIntegersApartFromFloats) {
  auto v = tv::json::parse(R"({"i":1,"n":-2,"f":1.0,"e":1e2,"big":18446744073709551615,"huge":18446744073709551616,
    "s":"\u00e9\ud83d\ude00","k":1,"k":2})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_TRUE((*v)["i"].is_number_unsigned());
  EXPECT_EQ((*v)["n"].get<std::int64_t>(), -2);
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["big"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*v)["huge"].is_number_float());
  EXPECT_EQ((*v)["s"].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*v)["k"].get<int>(), 2);
  EXPECT_EQ(error_of<std::uint16_t>("7890"), "<ok>");
  EXPECT_EQ(error_of<std::uint16_t>("\"7890\""), "invalid type: string \"7890\", expected u16 at line 1 column 6");
}

// The depth limit must stop the read at the 128th opening bracket, long before 100000 levels of
// recursion could use up the stack. The second input shows that 126 levels are still accepted.
TEST(JsonReader, DeepInputFailsWithoutExhaustingTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(error_of<Json>(deep), "recursion limit exceeded at line 1 column 128");
  const std::string ok = std::string(126, '[') + std::string(126, ']');
  EXPECT_EQ(error_of<Json>(ok), "<ok>");
}

}  // namespace
