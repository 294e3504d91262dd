/*
 * Prepares request text for the protocol and for the log. Decoding comes first, because trimming
 * reads whole characters and relies on valid UTF-8. Escaping makes no such demand and checks each
 * sequence itself.
 */
#include "request_text.h"

#include <algorithm>

#include "utils/utf8.h"

namespace tv::service {
namespace {

// Needs i + len to lie within s, and checks nothing itself. The bytes E2 80 A8 with len 3 give
// 0x2000 | 0 | 0x28, which is U+2028.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Judges by the lead byte alone: a stray continuation byte (0x80 to 0xBF) also gets 2, so callers
// need valid text or their own check.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string decode_request_text(std::string_view bytes) { return utf8::lossy(bytes); }

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, so a multi-byte space is
    // removed whole.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_fields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  // "a||b" gives "a", "" and "b"; a trailing bar adds an empty last field.
  for (size_t bar; (bar = text.find('|', start)) != std::string_view::npos; start = bar + 1) {
    fields.emplace_back(text.substr(start, bar - start));
  }
  fields.emplace_back(text.substr(start));
  return fields;
}

std::string escape_control(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a typed "\n" stays distinct from a real line feed in the
    // log.
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      switch (byte) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
      }
      ++i;
      continue;
    }
    // The cap keeps a sequence cut off at the end of the text from being read past it.
    size_t len = std::min(sequence_length(byte), text.size() - i);
    // A byte that starts no valid sequence goes out alone, so it can never hide a control byte after it.
    if (len > 1 && !utf8::is_valid(text.substr(i, len))) len = 1;
    const char32_t c = decode_at(text, i, len);
    // A lone byte such as 0x85 also decodes to 0x85 but is no U+0085; the length test keeps it out
    // of this branch.
    if (len > 1 && ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)) {
      out += "\\u{";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
      out += "}";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace tv::service
