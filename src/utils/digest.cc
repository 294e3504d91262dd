/*
 * Hashes the text in one OpenSSL call and hex-encodes just the bytes written, as the buffer fits
 * larger digests.
 */
#include "utils/digest.h"

#include <openssl/evp.h>

#include <array>

#include "utils/hex.h"

namespace tv {

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  return hex_encode(digest.data(), size);
}

}  // namespace tv
