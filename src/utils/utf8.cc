#include "utils/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tv::utf8 {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the byte after a lead byte: rules out overlong forms, surrogates and values past U+10FFFF.
bool second_byte_ok(unsigned char lead, unsigned char b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_continuation(b);
  }
}

std::size_t sequence_width(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// What is found at one position: a valid sequence of `width` bytes, a bad sequence of `bad` bytes, or
// (neither set) a sequence cut off by the end of the text.
struct Step {
  std::size_t width = 0;
  std::size_t bad = 0;
};

Step step_at(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t width = sequence_width(lead);
  if (width == 0) return {0, 1};
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return {0, 0};
    auto b = static_cast<unsigned char>(s[i + k]);
    if (!(k == 1 ? second_byte_ok(lead, b) : is_continuation(b))) return {0, k};
  }
  return {width, 0};
}

// The end of the run of ASCII bytes from `i`: most text read here is ASCII, checked a word at a time.
std::size_t ascii_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid(std::string_view text) { return validate(text).ok(); }

namespace {

// Checks `text` from its start; with `cut_at_end`, a sequence the end cuts off is not judged and its start is
// given back in `unfinished`. Indexes in messages count from `offset`.
Status check(std::string_view text, std::size_t offset, bool cut_at_end, std::size_t* unfinished) {
  for (std::size_t i = ascii_end(text, 0); i < text.size(); i = ascii_end(text, i)) {
    Step step = step_at(text, i);
    if (step.width) {
      i += step.width;
      continue;
    }
    if (step.bad) {
      return fail("invalid utf-8 sequence of " + std::to_string(step.bad) + " bytes from index " +
                  std::to_string(offset + i));
    }
    if (cut_at_end) {
      *unfinished = i;
      return {};
    }
    return fail("incomplete utf-8 byte sequence from index " + std::to_string(offset + i));
  }
  if (unfinished != nullptr) *unfinished = text.size();
  return {};
}

}  // namespace

Status validate(std::string_view text) { return check(text, 0, false, nullptr); }

Status Validator::feed(std::string_view piece) {
  std::string joined;
  std::string_view text = piece;
  if (!carry_.empty()) {
    joined = carry_ + std::string(piece);
    text = joined;
  }
  std::size_t unfinished = 0;
  if (auto checked = check(text, offset_, true, &unfinished); !checked) return checked;
  carry_ = std::string(text.substr(unfinished));
  offset_ += unfinished;
  return {};
}

Status Validator::finish() {
  if (carry_.empty()) return {};
  return check(carry_, offset_, false, nullptr);
}

std::string lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t end = ascii_end(text, i); end > i) {
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    Step step = step_at(text, i);
    if (step.width) {
      out.append(text.substr(i, step.width));
      i += step.width;
      continue;
    }
    out += kReplacement;
    if (!step.bad) break;  // an unfinished sequence runs to the end
    i += step.bad;
  }
  return out;
}

}  // namespace tv::utf8
