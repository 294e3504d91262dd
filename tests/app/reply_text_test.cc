/*
 * Checks how reply values become JSON text. Ready-made text wrapped by json_text_value must go out
 * byte for byte, while other values must match the JSON library's own compact dump. The last test
 * builds such text through ReplyWriter in pieces and compares it with the library's result for the
 * whole string.
 */
#include "app/reply_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tv::app {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ReplyText, ATextValueGoesAsItIsAndAnyOtherValueIsDumped) {
  struct Case {
    ReplyJson value;
    std::string text;
    bool is_text;
  };
  // The keys are added out of alphabetical order to show that the text keeps insertion order.
  ReplyJson record = ReplyJson::object();
  record["zeta"] = 1;
  record["alpha"] = "b\"c";
  // The first case keeps the space after its comma, which parsing and dumping again would lose.
  const Case cases[] = {
      {json_text_value(bytes(R"({"b":1, "a":[2]})")), R"({"b":1, "a":[2]})", true},
      {json_text_value({}), "", true},
      {record, R"({"zeta":1,"alpha":"b\"c"})", false},
      {ReplyJson("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"", false},
      {ReplyJson::binary(bytes("{}")), R"({"bytes":[123,125],"subtype":null})", false},
      {ReplyJson::binary(bytes("{}"), 7), R"({"bytes":[123,125],"subtype":7})", false},
      {nullptr, "null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_json_text(c.value), c.is_text) << c.text;
    EXPECT_EQ(json_text_of(c.value), c.text);
    ReplyJson moved = c.value;
    EXPECT_EQ(json_text_of(std::move(moved)), c.text);
    // std::move alone changes nothing, so a null here shows that the call took the value over.
    EXPECT_TRUE(moved.is_null());
  }
}


std::string library_text(const ReplyJson& value) {
  // Indent -1 means compact, false leaves non-ASCII characters unescaped, and the replace handler
  // writes U+FFFD for bad bytes where the default one throws.
  return value.dump(-1, ' ', false, ReplyJson::error_handler_t::replace);
}

TEST(ReplyText, IsTheLibrarysCompactTextByteForByte) {
  // The text with a zero byte needs its length of 10, or the string would end at "nul". The text
  // starting "cut" ends two bytes into a three-byte character.
  const std::vector<std::string> texts = {
      "", "plain", "say \"hi\"", "back\\slash", "line\nbreak\ttab\r\b\f", std::string("nul\0inside", 10), "\x01\x1f",
      "del\x7f", "香港 01", "🇭🇰 HK", "bad \xff byte", "cut \xe9\xa6", "/slash"};
  // The numbers include both ends of the 64-bit signed range and an unsigned value beyond it. NaN
  // has no JSON form, and the library writes null.
  std::vector<ReplyJson> values = {nullptr,
                                   true,
                                   false,
                                   0,
                                   -1,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::uint64_t>::max(),
                                   1.5,
                                   -0.0,
                                   1e300,
                                   std::nan(""),
                                   ReplyJson::array(),
                                   ReplyJson::object()};
  for (const auto& text : texts) values.emplace_back(text);
  ReplyJson record = ReplyJson::object();
  // Each text is also used as a key, so escaping and replacement are compared for keys as well.
  for (const auto& text : texts) record[text] = text;
  values.push_back(record);
  ReplyJson rules = ReplyJson::array();
  for (int i = 0; i < 3; ++i) {
    rules.push_back({{"type", "DomainSuffix"}, {"payload", "site" + std::to_string(i) + ".example"},
                     {"proxy", "Proxy"}, {"size", -1}});
  }
  values.push_back(rules);
  // A braced list whose entries are all pairs starting with a string becomes an object; the list
  // starting with 1 stays an array.
  values.push_back({{"nested", {{"list", {1, "two", nullptr, {{"deep", ReplyJson::array()}}}}}}, {"", 0u}});
  for (const auto& value : values) EXPECT_EQ(json_text_of(value), library_text(value)) << library_text(value);
}

TEST(ReplyText, ATextValueInsideATreeGoesAsItIs) {
  ReplyJson line = {{"id", 7}, {"ok", true}};
  // The text must appear as a nested array, not as a quoted and escaped string.
  line["value"] = json_text_value(bytes(R"([1,"two"])"));
  EXPECT_EQ(json_text_of(line), R"({"id":7,"ok":true,"value":[1,"two"]})");
}

// A text written in pieces between quotes is the library's text of the whole, and its value goes out uncopied.
TEST(ReplyText, ATextWrittenInPiecesIsTheLibrarysText) {
  const std::string whole = std::string("a: \"b\"\n\tc\\d\r\b\f") + '\x01' + "\x7f 节点 ✓\n";
  ReplyWriter out(0);
  // The caller supplies both quotes; text_part escapes the content between them and adds none.
  out.raw("\"");
  for (std::size_t at = 0; at < whole.size();) {
    const std::size_t next = whole.find('\n', at);
    // Each piece ends just after a newline, or at the end of the text. Here that makes two pieces,
    // split after the first line.
    const std::size_t end = next == std::string::npos ? whole.size() : next + 1;
    out.text_part(std::string_view(whole).substr(at, end - at));
    at = end;
  }
  out.raw("\"");
  const ReplyJson value = json_text_value(out.take());
  EXPECT_EQ(std::string(json_text_view(value)), ReplyJson(whole).dump());
  EXPECT_EQ(json_text_of(value), ReplyJson(whole).dump());
  // An ordinary string is not ready-made text, so its view is empty.
  EXPECT_TRUE(json_text_view(ReplyJson("plain")).empty());
}

}  // namespace
}  // namespace tv::app
