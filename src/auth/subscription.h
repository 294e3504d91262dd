// The subscription of the signed-in user: downloaded from the profile's subscription URL into sub.yaml
// (then runtime.yaml rebuilt and a running core reloaded), and the commands that read, locate, test for and
// delete that file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/user.h"
#include "state/subscription_file.h"
#include "utils/result.h"

namespace tv::auth {

// The user agent of the download; panels choose the subscription's format from it.
inline constexpr std::string_view kSubscriptionUserAgent = "Tessavorn/1.0 clash-meta/1";

struct DownloadLimits {
  std::chrono::milliseconds profile{30'000};   // the profile requests
  std::chrono::milliseconds download{30'000};  // the subscription GET
  std::uint64_t max_bytes = state::kMaxSubscriptionBytes;  // a larger body is refused as it arrives
};

// Fetches the profile, downloads its subscription, stores it (0600, written whole), rebuilds runtime.yaml
// and has a running core load it. Answers the profile fetched first. Failures are the texts the page shows.
// The body streams into a temporary file beside sub.yaml and replaces it only once checked: one past the
// size cap, or plainly no subscription from its first bytes, is refused before it is read whole.
Result<api::User> fetch_and_save_subscription(const DownloadLimits& limits = {});

// Scheme, user information, host and port of `api_base`, path and query of `subscription_url`, and its
// fragment when it has one. None when either is no absolute URL.
std::optional<std::string> rebuild_subscription_url(std::string_view subscription_url, std::string_view api_base);

// The stored subscription's text; none when there is no file. Failures are display texts.
Result<std::optional<std::string>> load_subscription();
std::string subscription_path_text();
// True when anything (a file or a folder) is at the path.
bool subscription_exists();
// Removes the file; nothing there is no failure. Fails with "删除订阅失败: <system error>".
Result<void> delete_subscription_file();

}  // namespace tv::auth
