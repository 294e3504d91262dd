/*
 * Writes each byte's high nibble before its low one, so the bytes 0x0A, 0xFF give "0aff".
 */
#include "utils/hex.h"

namespace tv {

std::string hex_encode(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace tv
