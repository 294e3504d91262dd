/*
 * Gets the remote configuration by way of storage links that are kept sealed in the deployment
 * profile. fetch_oss_config asks the cache in the application data first; on a miss it takes the
 * links from the runtime's source, races them and stores the winner. Sealing and unsealing are
 * mirror images built on start_cipher and xor_mask, so a change to the layout (ciphertext, 16-byte
 * tag, Base64, mask) has to be made in both directions. The clock, links and time limits come from
 * oss_runtime, which lets tests replace them.
 */
#include "remote/remote_config.h"

#include <algorithm>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "app/logging.h"
#include "remote/domain_mask.h"
#include "remote/race_fetch.h"
#include "remote/remote_config_runtime.h"
#include "state/app_data.h"
#include "tv_profile.h"
#include "utils/base64.h"
#include "utils/time_format.h"
#include "utils/utf8.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::remote_config";
constexpr std::size_t kTagSize = 16;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// Reports the oldest error in OpenSSL's per-thread queue and then empties the queue, so that a
// later failure is not explained by a leftover entry. The fallback is used when a call failed
// without queueing a reason.
std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Masks and unmasks alike, since XOR with the same bytes undoes itself. With a 3-byte mask, data
// byte 4 is combined with mask byte 1. An empty mask returns the data unchanged, which also keeps
// the modulo from dividing by zero.
std::string xor_mask(std::string_view data, std::string_view mask) {
  std::string out(data);
  if (mask.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ mask[i % mask.size()]);
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Starts an AES-256-GCM context with the key and nonce; the error text when the key or nonce do not fit.
Result<Cipher> start_cipher(std::string_view key, std::string_view nonce, bool encrypt) {
  // The lengths are checked here because OpenSSL receives bare pointers and reads as many bytes as
  // the cipher needs. Twelve bytes is GCM's default nonce length, so no extra call is needed to
  // set it.
  if (key.size() != 32) return fail("key length must be 32 bytes, got " + std::to_string(key.size()));
  if (nonce.size() != 12) return fail("nonce length must be 12 bytes, got " + std::to_string(nonce.size()));
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1) {
    return fail(openssl_error("cipher setup failed"));
  }
  return ctx;
}

// "[\"a\", \"b\"]"
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The replace handler writes U+FFFD for malformed UTF-8; the default handler would throw while
    // building a log line.
    out += (i ? ", " : "") + nlohmann::json(items[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return out + "]";
}

// Cuts at "|", trims each piece and drops empty ones: "a| |b|" gives "a" and "b". The pieces are
// copied, so the result does not depend on the text's lifetime.
std::vector<std::string> split_links(std::string_view text) {
  std::vector<std::string> links;
  std::size_t start = 0;
  for (;;) {
    auto bar = text.find('|', start);
    auto piece = trim_white_space(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (!piece.empty()) links.emplace_back(piece);
    if (bar == std::string_view::npos) return links;
    start = bar + 1;
  }
}

}  // namespace

HttpClient build_config_client() {
  HttpClient::Settings settings;
  settings.timeout = oss_runtime().config_client_timeout;
  settings.user_agent = "Quorvane/1.0";
  settings.proxy_mode = ProxyMode::None;
  return HttpClient(std::move(settings));
}

OssLinkBlock builtin_link_block() {
  return OssLinkBlock{profile::oss_links_block, profile::oss_links_mask, profile::oss_key, profile::oss_nonce};
}

std::string build_config_key() { return std::string(profile::oss_key); }

// Undoes seal_oss_links from the outside in: mask, Base64, then cipher. Every failure becomes
// config_invalid with the text of the step that failed.
AppResult<std::vector<std::string>> decrypt_oss_links(const OssLinkBlock& block) {
  const std::string text = xor_mask(block.block, block.mask);
  auto ctx = start_cipher(block.key, block.nonce, false);
  if (!ctx) return fail(app::AppError::config_invalid("Failed to create cipher: " + ctx.error()));
  auto sealed = base64_decode(text);
  if (!sealed) return fail(app::AppError::config_invalid("Failed to decode base64: " + sealed.error()));
  // Without this check the subtractions below would wrap around. Exactly 16 bytes pass as an empty
  // plaintext and end at the empty-list error further down.
  if (sealed->size() < kTagSize) return fail(app::AppError::config_invalid("Decryption failed: data shorter than the tag"));

  // The tag is the last 16 bytes: 100 decoded bytes are 84 of ciphertext and 16 of tag.
  std::string_view cipher_text(sealed->data(), sealed->size() - kTagSize);
  std::string tag = sealed->substr(sealed->size() - kTagSize);
  std::string plain(cipher_text.size(), '\0');
  int written = 0;
  int final_written = 0;
  // The tag has to be set before the final call, because that call compares it. Until it returns 1
  // the contents of plain are unauthenticated and must not be used, so all three results are
  // tested before anything reads them.
  bool ok = EVP_DecryptUpdate(ctx->get(), reinterpret_cast<unsigned char*>(plain.data()), &written, bytes(cipher_text),
                              static_cast<int>(cipher_text.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx->get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &final_written) == 1;
  if (!ok) return fail(app::AppError::config_invalid("Decryption failed: " + openssl_error("authentication failed")));
  plain.resize(static_cast<std::size_t>(written + final_written));
  if (auto valid = utf8::validate(plain); !valid) {
    return fail(app::AppError::config_invalid("Invalid UTF-8 after decryption: " + valid.error()));
  }
  auto links = split_links(plain);
  TV_LOG_INFO(kTarget, "Got " + std::to_string(links.size()) + " OSS links: " + quoted_list(links));
  if (links.empty()) return fail(app::AppError::config_invalid("No OSS links available"));
  return links;
}

AppResult<std::vector<std::string>> decrypt_oss_links() { return decrypt_oss_links(builtin_link_block()); }

bool placeholder_links(const std::vector<std::string>& links) {
  // all_of is true for an empty list, which would pass off "no links" as placeholders.
  if (links.empty()) return false;
  return std::ranges::all_of(links, [](const std::string& link) {
    const std::string host = normalise_host(host_of(link));
    // The leading dot asks for a whole label: "cdn.example" matches, "cdn.example.com" does not.
    return host.ends_with(".example") || host.ends_with(".invalid");
  });
}

// Joins the links with "|", encrypts and appends the tag, then encodes and masks. A link must not
// contain "|" itself, or decrypt_oss_links would split it in two.
AppResult<std::string> seal_oss_links(const std::vector<std::string>& links, std::string_view key,
                                      std::string_view nonce, std::string_view mask) {
  std::string plain;
  for (std::size_t i = 0; i < links.size(); ++i) plain += (i ? "|" : "") + links[i];
  auto ctx = start_cipher(key, nonce, true);
  if (!ctx) return fail(app::AppError::config_invalid("Failed to create cipher: " + ctx.error()));
  // GCM ciphertext is as long as its plaintext, so the tag starts at plain.size(): "a|b" takes 3 +
  // 16 = 19 bytes.
  std::string sealed(plain.size() + kTagSize, '\0');
  int written = 0;
  int final_written = 0;
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The tag exists only once the final call has finished, hence it is fetched last.
  bool ok = EVP_EncryptUpdate(ctx->get(), out, &written, bytes(plain), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx->get(), out + written, &final_written) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) == 1;
  if (!ok) return fail(app::AppError::config_invalid("Encryption failed: " + openssl_error("cipher failure")));
  return xor_mask(base64_encode(sealed), mask);
}

std::optional<std::int64_t> oss_cache_age(std::string_view stored, const Clock& clock) {
  auto saved = parse_rfc3339(stored);
  if (!saved) return std::nullopt;
  // The cast drops fractions, so 300.9 seconds count as 300 and still pass the limit in
  // load_cached_oss_config.
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *saved).count();
}

// A missing entry, an unreadable time, an expired age and an unreadable document all give none,
// which sends fetch_oss_config to the links. The time is checked first, so an expired document is
// never parsed.
std::optional<OssConfig> load_cached_oss_config() {
  auto stored_time = state::app_data_get("oss_cache_time");
  if (!stored_time) return std::nullopt;
  auto age = oss_cache_age(*stored_time, *oss_runtime().clock);
  if (!age) return std::nullopt;
  if (*age > kOssCacheSeconds) {
    TV_LOG_DEBUG(kTarget, "OSS cache expired (" + std::to_string(*age) + "s > " + std::to_string(kOssCacheSeconds) + "s)");
    return std::nullopt;
  }
  auto text = state::app_data_get("oss_config");
  if (!text) return std::nullopt;
  auto config = read_oss_config(*text);
  if (!config) return std::nullopt;
  TV_LOG_DEBUG(kTarget, "Loaded OSS config from cache (" + std::to_string(*age) + "s old)");
  return std::move(config).value();
}

AppResult<void> save_oss_cache(const OssConfig& config) {
  // The document is written before its time. If this write fails, no new time is stored that would
  // make an older document look fresh.
  if (auto saved = state::app_data_set("oss_config", write_oss_config(config)); !saved) return saved;
  const std::string now = format_rfc3339_offset(oss_runtime().clock->now(), std::chrono::seconds(0));
  if (auto saved = state::app_data_set("oss_cache_time", now); !saved) return saved;
  TV_LOG_DEBUG(kTarget, "Saved OSS config to cache");
  return {};
}

AppResult<OssConfig> fetch_oss_config(const HttpClient& client) {
  if (auto cached = load_cached_oss_config()) {
    TV_LOG_DEBUG(kTarget, "Using cached OSS config");
    return std::move(*cached);
  }
  // One copy of the runtime serves the whole fetch, so the links and their limit belong together
  // even if the runtime is replaced meanwhile.
  const OssRuntime runtime = oss_runtime();
  auto links = runtime.links();
  if (!links) return fail(std::move(links).error());
  // parse_oss_config_text is the test a body has to pass: it gives none for one that does not
  // decode or names no domain.
  auto winner = race_fetch<OssConfig>(client, *links, runtime.link_limit, 3, FetchMode::Race,
                                      [](const std::string& body) { return parse_oss_config_text(body); });
  if (!winner) return fail(app::AppError::fetch_failed("All OSS links failed"));
  // A failed cache write is only logged, because the configuration itself is already in hand.
  if (auto saved = save_oss_cache(winner->data); !saved) {
    TV_LOG_WARN(kTarget, "Failed to cache OSS config: " + saved.error().display());
  }
  return std::move(winner->data);
}

}  // namespace tv::api
