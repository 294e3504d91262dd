// The proxy core's REST controller client: the records the controller answers with, and one call per
// endpoint the client uses (version probe, configs, proxies and delay, connections, rules).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors.h"
#include "core/controller_records.h"
#include "utils/http_client.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::core {

template <class T>
using AppResult = Result<T, app::AppError>;

inline constexpr std::chrono::milliseconds kControllerTimeout{10'000};
inline constexpr const char* kDefaultControllerUrl = "http://127.0.0.1:9090";
// The longest delay test the core accepts (it reads the timeout as a 16-bit number).
inline constexpr std::uint32_t kMaxDelayTimeoutMs = 32767;

// --- the client ----------------------------------------------------------------------------------------

// Base URL, optional Bearer secret, and the request settings and connection pool that every copy shares,
// so successive requests reuse open connections. Cheap to copy; safe to use from any thread. Never goes
// through an environment proxy.
class CoreApi {
 public:
  // Trailing "/" are removed from `base_url`; the secret is kept exactly (an empty one is still sent).
  CoreApi(std::string_view base_url, std::optional<std::string> secret,
          std::chrono::milliseconds timeout = kControllerTimeout);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& secret() const { return secret_; }
  std::chrono::milliseconds timeout() const;

  // An unsent request to base URL + `path` (a path with its query already encoded), with the
  // Authorization header when a secret is set. Callers may add a body or a longer time limit.
  HttpRequest build_request(std::string_view method, std::string_view path) const;

  // GET /version: E4003 on a transport or parse failure, E3002 on a non-2xx status.
  AppResult<VersionResponse> health_check() const;

  // PATCH /configs: E4003 transport, E5002("config", body) on a non-2xx status.
  AppResult<void> patch_configs(const nlohmann::json& partial) const;
  // PUT /configs[?force=true] with {"path": path, "payload": ""}; outcomes as patch_configs.
  AppResult<void> reload_config(std::string_view path, bool force) const;
  // Every GET below: E4003 on a transport or decode failure, and on a status outside 2xx, carrying the status
  // and the core's own message ("404 Not Found: resource not found").
  // GET /configs.
  AppResult<ConfigResponse> fetch_configs() const;

  // GET /proxies.
  AppResult<ProxiesResponse> fetch_proxies() const;
  // GET /proxies/<name>/delay?url=..&timeout=.. (timeout at most kMaxDelayTimeoutMs) with its own limit of
  // timeout + 1 s: E4003 transport or decode, E3002 on 504, E4001(name) on any other non-2xx status.
  AppResult<std::uint32_t> proxy_delay(std::string_view name, std::string_view url, std::uint32_t timeout_ms) const;
  // proxy_delay for every name, at most `parallel` requests at a time, all driven from the calling thread;
  // the results are in the names' order.
  std::vector<AppResult<std::uint32_t>> proxy_delays(const std::vector<std::string>& names, std::string_view url,
                                                     std::uint32_t timeout_ms, std::size_t parallel) const;

  // GET /connections: a refusal or a read failure is also logged.
  AppResult<ConnectionsResponse> fetch_connections() const;
  // fetch_connections without keeping the records: succeeds and fails alike.
  AppResult<ConnectionsSummary> fetch_connection_summary() const;
  // The totals of one fetch_connection_summary.
  AppResult<TrafficTotals> fetch_traffic_totals() const;
  // DELETE /connections/<id>: E4003 transport, E3003 "关闭连接失败: <status>" on a non-2xx status.
  AppResult<void> close_connection(std::string_view id) const;

  // GET /rules.
  AppResult<std::vector<Rule>> fetch_rules() const;

  // GET /proxies/<name> read as one ProxyInfo.
  AppResult<ProxyInfo> fetch_proxy(std::string_view name) const;

  // Sends a request built here; only a transport failure fails (E4003).
  AppResult<HttpResponse> send(const HttpRequest& request) const;

 private:
  HttpRequest delay_request(std::string_view name, std::string_view url, std::uint32_t timeout_ms) const;
  struct Shared;

  std::string base_url_;
  std::optional<std::string> secret_;
  std::shared_ptr<const Shared> shared_;
};

CoreApi new_core_api(std::string_view base_url, std::optional<std::string> secret);

// Set once by the core manager: whether a request may go to a controller address now. A refused request
// fails as an unavailable core (E3002) without being sent.
void set_controller_guard(bool (*guard)(std::string_view base_url));

// A /version reply read as the GET calls read theirs: a status outside 2xx fails (E4003) with the status and
// the core's own message, an unreadable body fails with the decode failure.
AppResult<VersionResponse> version_reply(const HttpResponse& response);

}  // namespace tv::core
