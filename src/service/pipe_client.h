// The client of the privileged helper service: requests and replies over its socket.
//
// The client side of the helper service's socket: one request and one reply per connection, every step
// time-limited, and the request wrappers that sort a reply into success or failure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/test_switches.h"
#include "utils/result.h"

namespace tv::service {

// The socket both programs use; the variable moves it (tests, development).
inline constexpr const char* kSocketVariable = app::kServiceSocketVariable;
inline constexpr const char* kDefaultSocketPath = "/run/tessavorn/Tessavorn_service.sock";
// Requests and replies are read by the other side in one read of at most this many bytes.
inline constexpr std::size_t kMaxMessage = 4096;

struct PipeConfig {
  std::string socket_path = kDefaultSocketPath;
  std::chrono::milliseconds io_timeout{5000};   // connect + send + reply, each exchange
  std::chrono::milliseconds ready_limit{5000};  // wait_for_service_ipc
};

// The socket path from the environment (default when unset or empty), and the standard limits.
PipeConfig pipe_config();

// One exchange: connect, send `request` and shut the sending side, read one reply (lossy UTF-8, not
// trimmed), close. Fails with "Failed to connect to service: <os error>", "Failed to send request:
// <os error>" or "Failed to read response: <os error>"; a server that says nothing in time gives the
// read failure. A service too busy to take the connection is asked again until `io_timeout` has passed.
Result<std::string> send_request(std::string_view request, const PipeConfig& config = pipe_config());

// The reply rule: "OK|<payload>" is success with the payload, "ERR|<m>" fails with <m>, anything else
// fails with "Unexpected response: <reply>".
Result<std::string> parse_reply(const std::string& reply);

// "STOP"; the payload is not looked at.
Status stop_core_via_service(const PipeConfig& config = pipe_config());
// "STATUS"; the payload ("Stopped" or "Running|<pid>").
Result<std::string> query_status(const PipeConfig& config = pipe_config());
// "START|<base64 config path>|<base64 core path>".
Status start_core_via_service(std::string_view config_path, std::string_view core_path,
                              const PipeConfig& config = pipe_config());
std::string start_request(std::string_view config_path, std::string_view core_path);

// Repeats "VERSION" (delays 100 ms doubling to 500 ms) until any reply comes or `ready_limit` has passed:
// "Service IPC not ready after <n> attempts (5s). Pipe: <socket path>".
Status wait_for_service_ipc(const PipeConfig& config = pipe_config());

}  // namespace tv::service
