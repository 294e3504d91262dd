/*
 * Checks that a lenient yes-or-no reading gives the same answer by two routes: from a value that
 * is already parsed, and from text read into a record whose field uses the lenient reader. Both
 * routes share one table, so a change to one that the other does not follow shows up here.
 */
#include <string>

#include <gtest/gtest.h>

#include "utils/json_reader.h"
#include "utils/lenient_bool.h"

namespace tv {
namespace {

struct Flag {
  bool value = false;
};

inline auto json_record(json::RecordTag<Flag>) {
  return json::record<Flag>("Flag", json::field("value", &Flag::value, &json::read_lenient_flag));
}

// Integers count as true when nonzero, but just within the signed 64-bit range:
// 9223372036854775807 is true and the next number is false. Floats are false whatever their value.
TEST(LenientBool, MapsEveryKindOfValue) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true},      {"false", false},    {"1", true},         {"-1", true},
      {"42", true},        {"0", false},        {"-0", false},       {"1.0", false},
      {"1e0", false},      {"9223372036854775807", true},            {"9223372036854775808", false},
      {"18446744073709551616", false},          {R"("TRUE")", true}, {R"("Yes")", true},
      {R"("1")", true},    {R"("0")", false},   {R"("no")", false},  {R"("on")", false},
      {R"("")", false},    {R"(" true")", false}, {"null", false},   {"[]", false},
      {"{}", false},       {"[true]", false},
  };
  for (const auto& [text, expected] : cases) {
    auto value = nlohmann::json::parse(text);
    EXPECT_EQ(read_lenient_bool(value), expected) << text;
    auto record = json::read_text<Flag>(std::string(R"({"value":)") + text + "}");
    ASSERT_TRUE(record) << text << ": " << record.error();
    EXPECT_EQ(record->value, expected) << text;
  }
}

// Leniency covers odd values, not broken text: the word "tru" is cut off, so the whole read fails
// and the error gives a position.
TEST(LenientBool, OnlyMalformedJsonFails) {
  auto cut = json::read_text<Flag>(R"({"value":tru)");
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().find("at line 1 column"), std::string::npos) << cut.error();
}

}  // namespace
}  // namespace tv
