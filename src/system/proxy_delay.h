// The local delay probe: one GET through the core's mixed port, timed until the response head.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/result.h"

namespace tv::system {

inline constexpr std::chrono::milliseconds kProxyProbeTimeout{5000};

// Milliseconds until a 2xx head arrived through http://127.0.0.1:<port>, else -1.
std::int32_t probe_through_proxy(const std::string& url, std::uint16_t port,
                                 std::chrono::milliseconds timeout = kProxyProbeTimeout);

// The command body: `url` absent means the default probe address; the port comes from the controller.
Result<std::int32_t> test_proxy_delay(const std::optional<std::string>& url);

}  // namespace tv::system
