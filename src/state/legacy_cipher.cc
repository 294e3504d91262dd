/*
 * Recognises the encrypted subscription form by its mark and decrypts it in memory with OpenSSL.
 * The content is cut into mark, ciphertext and tag, and the plaintext is handed out only after the
 * tag has matched. Callers test has_legacy_mark first, since the decryption skips the mark's
 * length without comparing it.
 */
#include "state/legacy_cipher.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "tv_profile.h"

namespace tv::state {
namespace {

constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reports the oldest queued OpenSSL error and empties the queue, so leftovers cannot be taken for
// the cause of a later failure. Code 0 means nothing was queued, and the fallback text is used.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool has_legacy_mark(std::string_view bytes) {
  const std::string_view mark = profile::legacy_sub_mark;
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

Result<std::string> decrypt_legacy_subscription(std::string_view bytes) {
  static_assert(profile::legacy_sub_key.size() == 32, "the subscription key is 32 bytes");
  static_assert(profile::legacy_sub_nonce.size() == 12, "the subscription nonce is 12 bytes");
  // Throws std::out_of_range when the input is shorter than the mark.
  const std::string_view body = bytes.substr(profile::legacy_sub_mark.size());
  if (body.size() < kTagSize) return fail(std::string("authentication failed"));
  // The tag is the last 16 bytes: a body of 26 gives 10 bytes of ciphertext, a body of exactly 16
  // gives none.
  const std::string_view ciphertext = body.substr(0, body.size() - kTagSize);
  const std::string_view tag = body.substr(body.size() - kTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce read, by that length.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(profile::legacy_sub_nonce.size()),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(profile::legacy_sub_key),
                         bytes_of(profile::legacy_sub_nonce)) != 1) {
    return fail(openssl_error("cipher setup failed"));
  }
  std::string plain(ciphertext.size(), '\0');
  int out = 0;
  // An empty ciphertext skips the update and leaves `out` at 0; its tag is still checked below.
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out, bytes_of(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1) {
    return fail(openssl_error("decryption failed"));
  }
  std::string tag_copy(tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag_copy.data()) != 1) {
    return fail(openssl_error("decryption failed"));
  }
  int final_out = 0;
  // GCM adds no bytes here; this call compares the tag. Until it succeeds, `plain` holds
  // unauthenticated data and must not be returned.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + out, &final_out) != 1) {
    ERR_clear_error();
    return fail(std::string("authentication failed"));
  }
  plain.resize(static_cast<std::size_t>(out + final_out));
  return plain;
}

}  // namespace tv::state
