#include "system/unicode_trim.h"

#include <cstddef>
#include <cstdint>

namespace tv::system {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead`, or 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

char32_t decode(std::string_view s, std::size_t at, std::size_t n) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  switch (n) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: step over whole sequences while they are white space.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[start]));
    if (n == 0 || start + n > text.size() || !is_white_space(decode(text, start, n))) break;
    start += n;
  }
  // Trailing: find the start of the last sequence (skip continuation bytes backwards).
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80 && end - lead < 4) --lead;
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[lead]));
    if (n == 0 || lead + n != end || !is_white_space(decode(text, lead, n))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace tv::system
