/*
 * Returns the stored controller secret, or makes one from 24 random OpenSSL bytes written as 48
 * hex digits.
 */
#include "config/core_config_secret.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "state/app_data.h"

namespace tv::config {
namespace {

constexpr std::string_view kMetadataKey = "controller_secret";

std::string random_secret() {
  std::array<unsigned char, 24> bytes{};
  // Throwing here keeps the zero-filled buffer from becoming the secret.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the controller secret");
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // Two digits plus the terminating zero that snprintf writes.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    out += hex;
  }
  return out;
}

}  // namespace

std::string install_controller_secret() {
  static std::mutex making;  // two first uses must not store two different secrets
  std::lock_guard lock(making);
  // An empty stored value counts as none and is replaced.
  if (auto stored = state::app_data_get(kMetadataKey); stored && !stored->empty()) return *stored;
  std::string secret = random_secret();
  (void)state::app_data_set(kMetadataKey, secret);
  return secret;
}

}  // namespace tv::config
