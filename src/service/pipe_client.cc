#include "service/pipe_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/logging.h"
#include "utils/base64.h"
#include "utils/files.h"
#include "utils/time_format.h"
#include "utils/utf8.h"

namespace tv::service {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kTarget = "tessavorn::service::client";

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Milliseconds left until `deadline`, at least 0, rounded up: a wait that times out has then reached the deadline,
// which the retry loop reads to tell a time-out from a busy service.
int left_ms(steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Waits for `events` on `fd`; 0 when ready, else the errno (ETIMEDOUT when the time ran out).
int wait_ready(int fd, short events, steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, left_ms(deadline));
    if (rc > 0) return 0;
    if (rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

// 0 once connected, else the errno. A listener that is busy or missing fails at once.
int connect_socket(int fd, const std::string& path, steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return path.empty() ? ENOENT : ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (int rc = wait_ready(fd, POLLOUT, deadline)) return rc;
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

Status write_all(int fd, std::string_view bytes, steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (int rc = wait_ready(fd, POLLOUT, deadline)) return fail(os_error_text(rc));
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One read of at most kMaxMessage bytes; a peer that closed (or reset) its end gives an empty reply.
Result<std::string> read_once(int fd, steady_clock::time_point deadline) {
  std::string buffer(kMaxMessage, '\0');
  for (;;) {
    if (int rc = wait_ready(fd, POLLIN, deadline)) return fail(os_error_text(rc));
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (errno == ECONNRESET) return std::string();
    if (errno != EINTR && errno != EAGAIN) return fail(os_error_text(errno));
  }
}

// The service's answer when it has no room for one more connection of ours.
constexpr std::string_view kBusyReply = "ERR|Service busy, try again";

struct Exchange {
  Result<std::string> result;
  bool busy = false;  // worth another try: the service turned the connection away unserved
};

Exchange exchange_once(std::string_view request, const PipeConfig& config, steady_clock::time_point deadline) {
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return {fail("Failed to connect to service: " + os_error_text(errno))};
  if (int rc = connect_socket(socket.fd(), config.socket_path, deadline)) {
    TV_LOG_DEBUG(kTarget, "Failed to open pipe " + config.socket_path + ": " + os_error_text(rc));
    // EAGAIN: the listener's queue is full.
    return {fail("Failed to connect to service: " + os_error_text(rc)), rc == EAGAIN};
  }
  TV_LOG_DEBUG(kTarget, "Pipe opened, sending request: " + std::string(request));
  if (auto sent = write_all(socket.fd(), request, deadline); !sent) {
    // A connection closed before it took the request was turned away unserved.
    const bool closed = sent.error() == os_error_text(EPIPE) || sent.error() == os_error_text(ECONNRESET);
    return {fail("Failed to send request: " + sent.error()), closed};
  }
  // Shutting our side down tells the service the request is whole.
  ::shutdown(socket.fd(), SHUT_WR);
  auto bytes = read_once(socket.fd(), deadline);
  if (!bytes) return {fail("Failed to read response: " + bytes.error())};
  std::string reply = utf8::lossy(*bytes);
  TV_LOG_DEBUG(kTarget, "IPC response: " + reply);
  const bool busy = reply == kBusyReply;
  return {std::move(reply), busy};
}

Result<std::string> expect_ok(std::string_view request, const PipeConfig& config) {
  auto reply = send_request(request, config);
  if (!reply) return fail(std::move(reply).error());
  return parse_reply(*reply);
}

}  // namespace

PipeConfig pipe_config() {
  PipeConfig config;
  if (auto path = app::test_switch(kSocketVariable)) config.socket_path = std::move(*path);
  return config;
}

Result<std::string> send_request(std::string_view request, const PipeConfig& config) {
  TV_LOG_DEBUG(kTarget, "IPC send_request to pipe: " + config.socket_path);
  // The service takes at most this much of a request; a longer one would only be refused.
  if (request.size() > kMaxMessage) return fail("Failed to send request: " + os_error_text(EMSGSIZE));
  const auto deadline = steady_clock::now() + config.io_timeout;
  auto delay = milliseconds(10);
  std::optional<Exchange> turned_away;
  for (;;) {
    Exchange exchange = exchange_once(request, config, deadline);
    // A last try that ran out of time reports that the service was busy, not the time-out.
    if (!exchange.busy && !exchange.result && turned_away && steady_clock::now() >= deadline) {
      return std::move(turned_away->result);
    }
    if (!exchange.busy || steady_clock::now() + delay >= deadline) return std::move(exchange.result);
    turned_away = std::move(exchange);
    // The service has no room for us right now: try again while our time lasts.
    TV_LOG_DEBUG(kTarget, "Service busy, trying again");
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, milliseconds(100));
  }
}

Result<std::string> parse_reply(const std::string& reply) {
  if (reply.starts_with("OK|")) return reply.substr(3);
  if (reply.starts_with("ERR|")) return fail(reply.substr(4));
  return fail("Unexpected response: " + reply);
}

Status stop_core_via_service(const PipeConfig& config) {
  auto payload = expect_ok("STOP", config);
  if (!payload) return fail(std::move(payload).error());
  return {};
}

Result<std::string> query_status(const PipeConfig& config) { return expect_ok("STATUS", config); }

std::string start_request(std::string_view config_path, std::string_view core_path) {
  return "START|" + base64_encode(config_path) + "|" + base64_encode(core_path);
}

Status start_core_via_service(std::string_view config_path, std::string_view core_path, const PipeConfig& config) {
  auto payload = expect_ok(start_request(config_path, core_path), config);
  if (!payload) return fail(std::move(payload).error());
  return {};
}

Status wait_for_service_ipc(const PipeConfig& config) {
  const auto start = steady_clock::now();
  auto delay = milliseconds(100);
  std::int32_t attempts = 0;
  TV_LOG_INFO(kTarget, "Waiting for service IPC on pipe: " + config.socket_path);
  for (;;) {
    if (steady_clock::now() - start >= config.ready_limit) {
      return fail("Service IPC not ready after " + std::to_string(attempts) + " attempts (" +
                  format_duration(config.ready_limit) + "). Pipe: " + config.socket_path);
    }
    ++attempts;
    auto reply = send_request("VERSION", config);
    if (reply) {
      TV_LOG_INFO(kTarget, "Service ready after " + std::to_string(attempts) + " attempts (" +
                               format_duration(steady_clock::now() - start) + "), response: " + *reply);
      return {};
    }
    if (attempts < 4 || attempts % 5 == 0) {
      TV_LOG_DEBUG(kTarget, "IPC attempt " + std::to_string(attempts) + " failed: " + reply.error());
    }
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, milliseconds(500));
  }
}

}  // namespace tv::service
