/*
 * Checks UTF-8 handling through yes-or-no validity, validation with an error message, lossy
 * repair, and a validator fed in pieces. The fixed tables pin the exact message and byte index as
 * well as the verdict. The last test takes whole-text validation as its reference and compares the
 * fed pieces with it, so a change of wording in one path has to be matched in the other. A
 * streamed check must call feed in text order and then finish.
 */
#include "utils/utf8.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Utf8, AcceptsValidText) {
  // The list runs from the empty text, which counts as valid, through sequences of two, three and
  // four bytes to U+10FFFF, the highest code point.
  for (const char* s : {"", "plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x87\xAF", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(utf8::is_valid(s)) << s;
    EXPECT_TRUE(utf8::validate(s).ok()) << s;
  }
}

// The byte count covers the part that could still have begun a character. In "x\xE6\x97z" the lead
// and one continuation fit and "z" breaks them, giving 2 bytes from index 1. When the text ends
// there instead, the message says incomplete.
TEST(Utf8, NamesTheFirstBadSequence) {
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong lead
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong second byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},   // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"x\xE6\x97z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x87z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xE6\x97", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
      // Faults after, between and at the end of runs of ASCII longer than a machine word.
      {"0123456789abcdef\xFF", "invalid utf-8 sequence of 1 bytes from index 16"},
      {"0123456789\xC3\xA9" "0123456789\x80", "invalid utf-8 sequence of 1 bytes from index 22"},
      {"01234567\xE6\x97\xA5" "01234567\xE6", "incomplete utf-8 byte sequence from index 19"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(utf8::is_valid(c.in)) << c.error;
    auto r = utf8::validate(c.in);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  // This is U+FFFD in UTF-8. A broken but plausible start such as E6 97 yields one mark, while E0
  // 80 yields two because 80 cannot follow E0.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"fine \xC3\xA9", "fine \xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE6\x97z", R + "z"},
      {"\xE0\x80", R + R},
      {"end\xF0\x9F\x87", "end" + R},
      {"\xFF\xFE", R + R},
      {"0123456789abcdef\xFF" "0123456789abcdef", "0123456789abcdef" + R + "0123456789abcdef"},
      {"01234567\xC3\xA9" "01234567\xE6\x97", "01234567\xC3\xA9" "01234567" + R},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out);
}

// A text checked in pieces, however it is cut, gives what the whole gives: the same verdict and message.
TEST(Utf8, APieceByPieceCheckIsTheWholeTextsCheck) {
  const std::string texts[] = {
      "plain ascii", "节点 ✓ 🇭🇰 日本", std::string("ok \xE6\x97") + "\xA5 then bad \xC0\xAF here", "ends cut \xF0\x9F\x87",
      std::string("\xED\xA0\x80 surrogate"), "",
  };
  for (const auto& text : texts) {
    const Status whole = utf8::validate(text);
    for (std::size_t step = 1; step <= 5; ++step) {
      utf8::Validator validator;
      Status pieces;
      // The loop stops at the first failing piece, keeping that error.
      for (std::size_t at = 0; at < text.size() && pieces; at += step) {
        pieces = validator.feed(std::string_view(text).substr(at, step));
      }
      // A character cut by the end of the text shows up only here, since feed must allow for more
      // bytes to come.
      if (pieces) pieces = validator.finish();
      EXPECT_EQ(pieces.ok(), whole.ok()) << text << " in pieces of " << step;
      if (!whole.ok() && !pieces.ok()) {
        EXPECT_EQ(pieces.error(), whole.error()) << text << " in pieces of " << step;
      }
    }
  }
}

}  // namespace
}  // namespace tv
