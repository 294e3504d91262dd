/*
 * Maps UTF-8 text to upper or lower case and cuts it into words. Both case functions go through
 * map_case, which handles pure ASCII itself and otherwise runs an ICU mapper on one shared case
 * map; text that ICU refuses comes back unchanged. The word splitter returns views into its
 * argument, so the caller's text must outlive them.
 */
#include "events/text_case.h"

#include <algorithm>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

namespace tv::events {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The root-locale case map; ICU allows concurrent use of one const map.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>(ucasemap_open("", 0, &status), &ucasemap_close);
  }();
  return map.get();
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper, char (*ascii)(char)) {
  std::string out(text);
  if (is_ascii(text)) {
    std::transform(out.begin(), out.end(), out.begin(), ascii);
    return out;
  }
  // Mapping can lengthen the text: ŉ takes 2 bytes, its upper case ʼN takes 3. The first try
  // offers a buffer of the input's size; on overflow ICU returns the length it needs, which the
  // second try then has.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const auto length = mapper(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                               static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::string(text);
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_word_char(UChar32 c) {
  // Setting bit 0x20 folds A-Z onto a-z (0x41 becomes 0x61), while the neighbours @ and [ give
  // 0x60 and 0x7B, just outside the range.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_case(text, &ucasemap_utf8ToUpper, &ascii_upper); }

std::string to_lower(std::string_view text) { return map_case(text, &ucasemap_utf8ToLower, &ascii_lower); }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  int32_t i = 0;
  while (i < length) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative c for an ill-formed sequence, which therefore separates words as
    // punctuation does.
    if (c >= 0 && is_word_char(c)) continue;
    words.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    start = i;
  }
  // Runs even with nothing left, so an empty text gives one empty piece and "a-" gives "a" and an
  // empty piece.
  words.push_back(text.substr(static_cast<std::size_t>(start)));
  return words;
}

}  // namespace tv::events
