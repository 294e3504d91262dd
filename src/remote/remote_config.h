// Remote configuration and the endpoint choice: the storage links and their race, the guest configuration, the
// domain mask, the HTTP client of panel requests and app updates.
//
// Fetching the remote configuration: the built-in storage links (unpacked from the deployment profile),
// the race over them, and the 300-second cache in the application data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.h"
#include "remote/panel_http.h"
#include "remote/remote_config_records.h"
#include "utils/clock.h"
#include "utils/result.h"

namespace tv::api {

template <class T>
using AppResult = Result<T, app::AppError>;

inline constexpr std::int64_t kOssCacheSeconds = 300;

// Direct connections, the 30-second limit and the remote-configuration user agent.
HttpClient build_config_client();

// The masked, encrypted link block as stored in the profile.
struct OssLinkBlock {
  std::string_view block;  // masked Base64 text of nonce-sealed AES-256-GCM ciphertext and tag
  std::string_view mask;   // XORed over the block, repeating
  std::string_view key;    // 32 bytes
  std::string_view nonce;  // 12 bytes
};

// The deployment profile's block.
OssLinkBlock builtin_link_block();
std::string build_config_key();
// Unmasks, decrypts and splits the links at "|" (E5001 with the step's text on failure).
AppResult<std::vector<std::string>> decrypt_oss_links(const OssLinkBlock& block);
AppResult<std::vector<std::string>> decrypt_oss_links();
// Whether every link's host lies under a top-level name kept for examples (".example", ".invalid"): the build
// carries the shipped profile's placeholder links, which no deployment answers.
bool placeholder_links(const std::vector<std::string>& links);
// The reverse, for the tool that makes the block: the masked block for these links.
AppResult<std::string> seal_oss_links(const std::vector<std::string>& links, std::string_view key,
                                      std::string_view nonce, std::string_view mask);

// Age in whole seconds of a stored "oss_cache_time" text; none when it does not parse.
std::optional<std::int64_t> oss_cache_age(std::string_view stored, const Clock& clock);

std::optional<OssConfig> load_cached_oss_config();
AppResult<void> save_oss_cache(const OssConfig& config);
// The cached copy while fresh, else the race over the links (the winner is cached).
AppResult<OssConfig> fetch_oss_config(const HttpClient& client);

}  // namespace tv::api
