/*
 * Times one HTTP request sent through the core's listener on 127.0.0.1. The command body looks up
 * the port, returns an error if that fails, and otherwise probes with the caller's address or the
 * default one. A probe that gets no 2xx answer is still a successful result, carrying -1.
 */
#include "system/proxy_delay.h"

#include "events/delay_tests.h"
#include "system/system_proxy.h"
#include "utils/http_client.h"

namespace tv::system {

std::int32_t probe_through_proxy(const std::string& url, std::uint16_t port, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.proxy_mode = tv::ProxyMode::Explicit;
  request.proxy_url = "http://127.0.0.1:" + std::to_string(port);
  // The body stays unread, so a large page does not lengthen the measured time.
  request.read_body = false;
  const auto start = std::chrono::steady_clock::now();
  auto response = http_send(request);
  if (!response || response->status < 200 || response->status > 299) return -1;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::int32_t>(elapsed.count());
}

Result<std::int32_t> test_proxy_delay(const std::optional<std::string>& url) {
  // Only through the running core's own listener: another program's port measures nothing of ours.
  auto port = get_mixed_port();
  if (!port) return fail(std::move(port).error());
  return probe_through_proxy(url.value_or(events::kDefaultProbeUrl), *port);
}

}  // namespace tv::system
