#include "browser/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dirs.h"

namespace tv::browser {

namespace {

// "1.2.3.4" or "[::1]" with the port: used as is, without the resolver.
std::optional<SocketAddress> literal_address(const std::string& host, std::uint16_t port) {
  SocketAddress out;
  in_addr v4{};
  if (host.find(':') == std::string::npos && inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.address);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    sin->sin_addr = v4;
    out.length = sizeof(sockaddr_in);
    return out;
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inner.find('%') == std::string::npos && inet_pton(AF_INET6, inner.c_str(), &v6) == 1) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.address);
      sin6->sin6_family = AF_INET6;
      sin6->sin6_port = htons(port);
      sin6->sin6_addr = v6;
      out.length = sizeof(sockaddr_in6);
      return out;
    }
  }
  return std::nullopt;
}

struct Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  Result<std::vector<SocketAddress>> result = std::vector<SocketAddress>{};
};

// Runs the resolver on its own thread and waits for it until the deadline; a resolver that hangs is
// left behind and its answer dropped.
std::optional<Result<std::vector<SocketAddress>>> resolve_until(const Resolver& resolver, const std::string& host,
                                                                std::uint16_t port,
                                                                std::chrono::steady_clock::time_point deadline) {
  auto pending = std::make_shared<Pending>();
  std::thread([pending, resolver, host, port] {
    auto answer = resolver(host, port);
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(answer);
    pending->done = true;
    pending->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  if (!pending->done_cv.wait_until(lock, deadline, [&] { return pending->done; })) return std::nullopt;
  return std::move(pending->result);
}

enum class Attempt { Connected, Failed, TimedOut };

Attempt connect_one(const SocketAddress& address, std::chrono::steady_clock::time_point deadline, int& error) {
  const int fd = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return Attempt::Failed;
  }
  Attempt outcome = Attempt::Failed;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
    outcome = Attempt::Connected;
  } else if (errno != EINPROGRESS) {
    error = errno;
  } else {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        outcome = Attempt::TimedOut;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) continue;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error == 0) {
        outcome = Attempt::Connected;
      } else {
        error = so_error;
      }
      break;
    }
  }
  ::close(fd);
  return outcome;
}

ProxyCheckResult failed(std::string error) { return ProxyCheckResult{false, std::nullopt, std::move(error)}; }

}  // namespace

OJson proxy_check_json(const ProxyCheckResult& result) {
  OJson out = OJson::object();
  out["available"] = result.available;
  out["latency_ms"] = result.latency_ms ? OJson(*result.latency_ms) : OJson(nullptr);
  out["error"] = result.error ? OJson(*result.error) : OJson(nullptr);
  return out;
}

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return fail(platform::os_error_text(errno));
    return fail(std::string("failed to lookup address information: ") + gai_strerror(rc));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
    if (it->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress a;
    std::memcpy(&a.address, it->ai_addr, it->ai_addrlen);
    a.length = it->ai_addrlen;
    out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

ProxyCheckResult check_proxy_reachable(const std::string& host, std::uint16_t port, const Resolver& resolver,
                                       std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;

  std::vector<SocketAddress> addresses;
  if (auto literal = literal_address(host, port)) {
    addresses.push_back(*literal);
  } else {
    auto resolved = resolve_until(resolver, host, port, deadline);
    if (!resolved) return failed("Connection timeout");
    if (!*resolved) return failed("Connection failed: " + resolved->error());
    addresses = std::move(resolved->value());
  }
  if (addresses.empty()) return failed("Connection failed: could not resolve to any address");

  int last_error = 0;
  for (const auto& address : addresses) {
    int error = 0;
    switch (connect_one(address, deadline, error)) {
      case Attempt::Connected: {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        return ProxyCheckResult{true, static_cast<std::uint64_t>(ms), std::nullopt};
      }
      case Attempt::TimedOut: return failed("Connection timeout");
      case Attempt::Failed: last_error = error; break;
    }
  }
  return failed("Connection failed: " + platform::os_error_text(last_error));
}

OJson error_info_json(const BrowserErrorInfo& info) {
  OJson out = OJson::object();
  out["code"] = info.code;
  out["message"] = info.message;
  out["timestamp"] = format_time(info.timestamp);
  out["recoverable"] = info.recoverable;
  out["suggested_action"] = info.suggested_action ? OJson(*info.suggested_action) : OJson(nullptr);
  return out;
}

BrowserErrorInfo browser_not_open_error() {
  return BrowserErrorInfo{"E7005", "浏览器未打开", std::chrono::system_clock::now(), true, "请先打开浏览器"};
}

BrowserErrorInfo proxy_unavailable_error(const std::optional<std::string>& details) {
  return BrowserErrorInfo{"E7002", details.value_or("代理隧道不可用"), std::chrono::system_clock::now(), true,
                          "请确保 VPN 已连接"};
}

}  // namespace tv::browser
