// The client side of the helper service's named pipe on Windows: one request and one reply per
// connection, every step bounded by the exchange's time limit.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/overlapped_io.h"
#include "platform/win32_text.h"
#include "service/pipe_client.h"
#include "utils/base64.h"
#include "utils/utf8.h"

namespace tv::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kDefaultPipeName = "\\\\.\\pipe\\Tessavorn_service";

// Opens the pipe; between two clients the server has no instance, so "busy" and "not found" are tried
// again while the time lasts.
Result<win32::Handle> open_pipe(const std::string& name, steady_clock::time_point deadline) {
  const std::wstring wide = win32::widen(name);
  // The pause doubles up to a cap: 5, 10, 20, 40, then 50 ms.
  auto delay = milliseconds(5);
  for (;;) {
    win32::Handle pipe(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe.valid()) return pipe;
    const DWORD error = GetLastError();
    // Other errors end the attempt at once. The pause is counted in, so no sleep is begun that
    // would reach the deadline.
    if ((error != ERROR_PIPE_BUSY && error != ERROR_FILE_NOT_FOUND) || steady_clock::now() + delay >= deadline) {
      return fail(win32::error_text(error));
    }
    // Waiting makes sense only for a busy pipe, as the call returns immediately when no such pipe
    // exists. Its result is not needed: the next CreateFileW decides.
    if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(wide.c_str(), std::min<DWORD>(win32::ms_until(deadline), 50));
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, milliseconds(50));
  }
}

// "5s", "2.5s", "300ms": the limit as the Linux client's log and failure texts write it.
std::string limit_text(milliseconds limit) {
  const long long ms = limit.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 preserves leading zeros of the fraction: 1050 ms leaves 50, "1050" becomes
    // "050", then "05", giving "1.05s".
    std::string digits = std::to_string(1000 + ms % 1000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

// Joins transport failures and the service's own "ERR|" replies into one error for the callers.
Result<std::string> expect_ok(std::string_view request, const PipeConfig& config) {
  auto reply = send_request(request, config);
  if (!reply) return fail(std::move(reply).error());
  return parse_reply(*reply);
}

}  // namespace

PipeConfig pipe_config() {
  PipeConfig config;
  config.socket_path = kDefaultPipeName;
  // An empty variable counts as unset.
  if (const char* name = std::getenv(kSocketVariable); name != nullptr && *name != '\0') config.socket_path = name;
  return config;
}

Result<std::string> send_request(std::string_view request, const PipeConfig& config) {
  if (request.size() > kMaxMessage) return fail("Failed to send request: " + win32::error_text(ERROR_INVALID_PARAMETER));
  // One deadline covers connecting, writing and reading: with a 5-second limit, 2 seconds spent on
  // a busy pipe leave 3 for the rest.
  const auto deadline = steady_clock::now() + config.io_timeout;
  auto pipe = open_pipe(config.socket_path, deadline);
  if (!pipe) return fail("Failed to connect to service: " + pipe.error());
  // A client handle starts in byte mode; message mode makes one read stop at the end of one
  // message.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe->get(), &mode, nullptr, nullptr);

  std::string bytes(request);
  const auto sent = win32::overlapped_io(pipe->get(), true, bytes.data(), static_cast<DWORD>(bytes.size()), deadline);
  if (sent.error != 0) return fail("Failed to send request: " + win32::error_text(sent.error));
  if (sent.bytes != bytes.size()) return fail("Failed to send request: failed to write whole buffer");

  std::string buffer(kMaxMessage, '\0');
  const auto read = win32::overlapped_io(pipe->get(), false, buffer.data(), static_cast<DWORD>(buffer.size()), deadline);
  // A server that closed its end without a word gives an empty reply.
  if (read.error == ERROR_BROKEN_PIPE || read.error == ERROR_PIPE_NOT_CONNECTED) return std::string();
  // ERROR_MORE_DATA means the message is longer than the buffer; the part that was read is kept as
  // the reply.
  if (read.error != 0 && read.error != ERROR_MORE_DATA) return fail("Failed to read response: " + win32::error_text(read.error));
  buffer.resize(read.bytes);
  return utf8::lossy(buffer);
}

// "OK|running" yields "running" and "ERR|busy" fails with "busy". Anything else, including an
// empty reply or "OK" without the bar, is unexpected.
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

// Base64 has no "|" in its alphabet, so no path can break the field separators: "a" and "b" give
// "START|YQ==|Yg==".
std::string start_request(std::string_view config_path, std::string_view core_path) {
  return "START|" + base64_encode(config_path) + "|" + base64_encode(core_path);
}

Status start_core_via_service(std::string_view config_path, std::string_view core_path, const PipeConfig& config) {
  auto payload = expect_ok(start_request(config_path, core_path), config);
  if (!payload) return fail(std::move(payload).error());
  return {};
}

// Polls until an exchange completes. The limit is checked between attempts, so the last one can
// run past it, and a limit of zero fails after 0 attempts.
Status wait_for_service_ipc(const PipeConfig& config) {
  const auto start = steady_clock::now();
  auto delay = milliseconds(100);
  std::int32_t attempts = 0;
  for (;;) {
    if (steady_clock::now() - start >= config.ready_limit) {
      return fail("Service IPC not ready after " + std::to_string(attempts) + " attempts (" +
                  limit_text(config.ready_limit) + "). Pipe: " + config.socket_path);
    }
    ++attempts;
    PipeConfig once = config;
    // A single attempt may not be given more time than the whole wait.
    once.io_timeout = std::min(config.io_timeout, std::chrono::duration_cast<milliseconds>(config.ready_limit));
    // The reply is not parsed: even an "ERR|" or empty answer shows that the service is
    // responding.
    if (send_request("VERSION", once)) return {};
    std::this_thread::sleep_for(delay);
    // The pauses run 100, 200, 400, then 500 ms.
    delay = std::min(delay * 2, milliseconds(500));
  }
}

}  // namespace tv::service
