// Whether a TCP connection to the proxy's address can be made, and the ready-made error records the
// page shows when the browser or its proxy is not there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "browser/browser_state.h"
#include "utils/result.h"

namespace tv::browser {

struct ProxyCheckResult {
  bool available = false;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> error;
};

OJson proxy_check_json(const ProxyCheckResult& result);

struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves "host" to addresses for `port`, or fails with the resolver's text. May block for long.
using Resolver = std::function<Result<std::vector<SocketAddress>>(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo).
Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port);

inline constexpr std::chrono::seconds kProxyCheckLimit{5};

// Opens a TCP connection to host:port and closes it at once; the whole check, resolution included,
// ends within `limit` even when the resolver never answers.
ProxyCheckResult check_proxy_reachable(const std::string& host, std::uint16_t port,
                                       const Resolver& resolver = system_resolve,
                                       std::chrono::milliseconds limit = kProxyCheckLimit);

struct BrowserErrorInfo {
  std::string code;
  std::string message;
  std::chrono::system_clock::time_point timestamp;
  bool recoverable = true;
  std::optional<std::string> suggested_action;
};

OJson error_info_json(const BrowserErrorInfo& info);

BrowserErrorInfo browser_not_open_error();
BrowserErrorInfo proxy_unavailable_error(const std::optional<std::string>& details);

}  // namespace tv::browser
