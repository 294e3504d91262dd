#include "request_text.h"

#include <gtest/gtest.h>

namespace tv::service {
namespace {

TEST(DecodeRequestText, ReplacesEachBrokenSequenceOnce) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"VERSION", "VERSION"},
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xE2\x82" "A", "a\xEF\xBF\xBD" "A"},            // a truncated sequence is one replacement
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                   // unfinished at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong: both bytes are bad on their own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_request_text(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"VERSION\r\n", "VERSION"},
      {"  VERSION \t", "VERSION"},
      {"   ", ""},
      {"\xC2\xA0STOP\xE3\x80\x80", "STOP"},  // no-break space, ideographic space
      {"\xE2\x80\xA8STATUS\xC2\x85", "STATUS"},
      {"A B", "A B"},
      {"\xE2\x80\x8BX", "\xE2\x80\x8BX"},  // zero-width space is not white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(SplitFields, KeepsEveryFieldIncludingEmptyOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_fields("STOP"), V{"STOP"});
  EXPECT_EQ(split_fields("STOP|"), (V{"STOP", ""}));
  EXPECT_EQ(split_fields("START||x"), (V{"START", "", "x"}));
  EXPECT_EQ(split_fields(""), V{""});
  EXPECT_EQ(split_fields("|"), (V{"", ""}));
}

TEST(EscapeControl, KeepsEveryLogEntryOnOneLine) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"VERSION", "VERSION"},
      {"STOP\n[1] [IPC] forged", "STOP\\n[1] [IPC] forged"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1B del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9", "next\\u{0085}line\\u{2028}sep\\u{2029}"},
      {"日本 \xC3\xA9", "日本 \xC3\xA9"},
      // A stray lead byte never swallows the control byte after it.
      {"bad\xC3\n", "bad\xC3\\n"},
      {"\xE2\x80\n", "\xE2\x80\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tv::service
