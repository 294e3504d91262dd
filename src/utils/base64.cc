/*
 * Encodes bytes as padded Base64 and decodes it strictly, with error texts that name what was
 * wrong. The decoder turns all groups but the last into three bytes each in a plain loop that
 * accepts no padding, then hands the rest to a function that deals with padding, short groups and
 * leftover bits. Both directions share one alphabet, from which the reverse table is built at
 * compile time.
 */
#include "utils/base64.h"

#include <array>
#include <cstdint>

namespace tv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr unsigned char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
// "=" has no entry, so padding in an earlier group is refused as an invalid symbol.
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Decodes the final group (1 to 4 bytes, possibly padded) that starts at `start`.
Result<std::string> decode_last_group(std::string_view in, std::size_t start, std::string out) {
  std::uint8_t morsels[4] = {0, 0, 0, 0};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = start; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b == kPad) {
      // Padding may only follow at least two symbols of the group.
      if (i - start < 2) return fail(invalid_symbol(i, b));
      if (pads++ == 0) first_pad = i;
      continue;
    }
    // A symbol after padding puts the blame on the first pad: "QQ=Q" reports byte 61 at offset 2.
    if (pads > 0) return fail(invalid_symbol(first_pad, kPad));
    if (kDecode[b] == kInvalid) return fail(invalid_symbol(i, b));
    last_symbol = b;
    morsels[symbols++] = kDecode[b];
  }
  // Empty input may have no symbols and decodes to empty text. "QUJDQ" leaves one symbol in its
  // last group and fails with length 5.
  if (!in.empty() && symbols < 2) return fail("Invalid input length: " + std::to_string(start + symbols));
  // Missing padding is refused too: "QQ" has two symbols and no pads.
  if ((pads + symbols) % 4 != 0) return fail("Invalid padding");

  // Packed from the top of the word, so the first byte is the highest eight bits. "QUI=" holds 16,
  // 20 and 8, which give the two bytes 0x41 and 0x42.
  std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                       (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  std::size_t bytes = symbols * 6 / 8;
  // Bits below the last whole byte must be zero, so every text decodes from exactly one encoding.
  std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
  // "QR==" yields one byte, but R is 17 and its low four bits are 0001, so byte 82 at offset 1 is
  // reported; "QQ==" passes.
  if ((bits & unused) != 0) return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                                        std::to_string(start + symbols - 1) + ".");
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((bits >> (24 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                      (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte becomes two symbols and two pads, two bytes become three symbols and one
  // pad. The unfilled low bits stay zero, as the decoder demands.
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view in) {
  std::size_t rem = in.size() % 4;
  // A lone trailing byte that is not Base64 at all (a line break, say) is named before anything else.
  if (rem == 1) {
    auto last = static_cast<unsigned char>(in.back());
    if (last != kPad && kDecode[last] == kInvalid) return fail(invalid_symbol(in.size() - 1, last));
  }
  // Every whole group except the last is decoded here; the last may hold padding.
  std::size_t body = in.size() - rem;
  // Eight characters and six both give a body of 4, leaving four or two for the last group.
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(in.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto b = static_cast<unsigned char>(in[i + k]);
      if (kDecode[b] == kInvalid) return fail(invalid_symbol(i + k, b));
      n = (n << 6) | kDecode[b];
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }
  return decode_last_group(in, body, std::move(out));
}

}  // namespace tv
