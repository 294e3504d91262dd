/*
 * Sends HTTP requests to the proxy core's controller and turns the answers into typed records or
 * an AppError. A call builds its request with build_request, passes the controller guard, goes
 * through http_send, and has a 2xx body decoded by the JSON record readers. Copies of a client
 * share one fixed timeout and one connection pool. The guard is shared by the whole process and is
 * asked twice, before sending and once connected. The last two functions reshape a proxy record
 * for the page.
 */
#include "core/core_api.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "app/logging.h"
#include "core/rules_reply.h"
#include "utils/http_status.h"
#include "utils/json_reader.h"
#include "utils/percent.h"
#include "utils/utf8.h"

namespace tv::core {

namespace {

constexpr const char* kTarget = "tessavorn::core::api";

using app::AppError;

// A body that does not decode becomes the same kind of error as a failed transfer, so callers
// handle one kind for both.
template <class T>
AppResult<T> decode(std::string_view body) {
  auto record = json::read_text<T>(body);
  if (!record) return fail(AppError::request_failed(std::move(record).error()));
  return std::move(record).value();
}

bool success(int status) { return status >= 200 && status <= 299; }

// The core's own words for a refusal: the "message" of its JSON error object, else the body as text.
std::string core_message(const std::string& body) {
  // With exceptions switched off, text that is not JSON gives a discarded value, which is not an
  // object, and falls through to the plain-text path. So {"message":"Unauthorized"} gives
  // Unauthorized, while "404 page not found\n" gives that text without its line end.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    if (auto it = parsed.find("message"); it != parsed.end() && it->is_string()) return it->get<std::string>();
  }
  // Replaces bytes that are not UTF-8, since the text ends up in error messages. A blank body
  // gives an empty string, and status_error then leaves out the ": ".
  std::string text = utf8::lossy(body);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A reply outside 2xx is not decoded as the record asked for: an error reply (a wrong secret, an unknown
// route or name) would otherwise read as a missing field or a wrong type.
AppError status_error(const HttpResponse& response) {
  std::string text = status_text(response.status);
  if (auto message = core_message(response.body); !message.empty()) text += ": " + message;
  return AppError::request_failed(std::move(text));
}

// The order matters: a transport error passes on as it is, then the status is judged, and only a
// 2xx body reaches the decoder.
template <class T>
AppResult<T> decode_reply(AppResult<HttpResponse> response) {
  if (!response) return fail(std::move(response).error());
  if (!success(response->status)) return fail(status_error(*response));
  return decode<T>(response->body);
}

// PATCH and PUT /configs: 2xx is success; a refusal says its status and the core's own words, never the raw
// reply (an HTML or JSON page shown as the message).
AppResult<void> config_change_outcome(AppResult<HttpResponse> response) {
  if (!response) return fail(std::move(response).error());
  if (success(response->status)) return {};
  // A refusal becomes a validation error on "config", which lets callers tell it from a transport
  // error, passed on unchanged above.
  return fail(AppError::validation("config", status_error(*response).text()));
}

}  // namespace

// What every copy of one client shares: its settings and its open connections to the controller.
struct CoreApi::Shared {
  std::chrono::milliseconds timeout;
  // The block is held as const, which fixes this pointer but not the pool behind it; connections
  // can still be taken and returned by each copy of the client.
  std::shared_ptr<ConnectionPool> pool;
};

CoreApi::CoreApi(std::string_view base_url, std::optional<std::string> secret, std::chrono::milliseconds timeout)
    : secret_(std::move(secret)),
      shared_(std::make_shared<const Shared>(Shared{timeout, std::make_shared<ConnectionPool>()})) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

std::chrono::milliseconds CoreApi::timeout() const { return shared_->timeout; }

CoreApi new_core_api(std::string_view base_url, std::optional<std::string> secret) {
  return CoreApi(base_url, std::move(secret));
}

namespace {

// Null means no guard is set and requests may go out. A plain function pointer can be swapped
// atomically while requests run, but it cannot carry captured state.
std::atomic<bool (*)(std::string_view)> controller_guard{nullptr};

bool may_send(std::string_view base_url) {
  // Loaded once, so the null test and the call use the same pointer even if set_controller_guard
  // runs in between. Acquire pairs with the release store there, making what the setter wrote
  // beforehand visible to the guard.
  const auto guard = controller_guard.load(std::memory_order_acquire);
  return guard == nullptr || guard(base_url);
}

}  // namespace

void set_controller_guard(bool (*guard)(std::string_view base_url)) {
  controller_guard.store(guard, std::memory_order_release);
}

// `path` must start with a slash and have its variable parts already percent-encoded, since it is
// appended unchanged. The request owns its URL and shares the pool, so it may outlive this client.
HttpRequest CoreApi::build_request(std::string_view method, std::string_view path) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  request.timeout = shared_->timeout;
  request.proxy_mode = ProxyMode::None;
  // The controller is on this machine; a redirect would carry the secret elsewhere.
  request.follow_redirects = false;
  request.pool = shared_->pool;
  if (secret_) request.headers.emplace_back("Authorization", "Bearer " + *secret_);
  // Asked again once connected: a core that ended after the first look must not have its secret go to whoever
  // listens there now.
  request.may_send = [base = base_url_] { return may_send(base); };
  return request;
}

AppResult<HttpResponse> CoreApi::send(const HttpRequest& request) const {
  // Refuses before the HTTP layer is entered, so no connection is opened. The callback in the
  // request covers the time until the connection stands.
  if (!may_send(base_url_)) return fail(AppError::core_api_unavailable());
  auto response = http_send(request);
  if (!response) return fail(AppError::request_failed(std::move(response).error().message));
  return std::move(response).value();
}

// Differs from decode_reply in that a status outside 2xx gives core_api_unavailable without the
// core's message, so a rejected secret looks the same as a core that is not ready. Failures are
// logged at trace level only.
AppResult<VersionResponse> CoreApi::health_check() const {
  auto response = send(build_request("GET", "/version"));
  if (!response) {
    TV_LOG_TRACE(kTarget, "Health check request failed: " + response.error().text());
    return fail(std::move(response).error());
  }
  if (!success(response->status)) {
    TV_LOG_TRACE(kTarget, "Health check returned non-success status: " + status_text(response->status));
    return fail(AppError::core_api_unavailable());
  }
  auto version = decode<VersionResponse>(response->body);
  if (!version) TV_LOG_TRACE(kTarget, "Health check response parse failed: " + version.error().text());
  return version;
}

// For a caller that already holds the reply. A refusal here keeps its status and message, which
// health_check drops.
AppResult<VersionResponse> version_reply(const HttpResponse& response) {
  return decode_reply<VersionResponse>(response);
}

AppResult<void> CoreApi::patch_configs(const nlohmann::json& partial) const {
  auto request = build_request("PATCH", "/configs");
  set_json_body(request, partial);
  return config_change_outcome(send(request));
}

AppResult<void> CoreApi::reload_config(std::string_view path, bool force) const {
  auto request = build_request("PUT", force ? "/configs?force=true" : "/configs");
  nlohmann::ordered_json body;
  body["path"] = std::string(path);
  body["payload"] = "";
  // The default error handler throws on a string that is not valid UTF-8, which a path may
  // contain; `replace` puts U+FFFD in its place instead.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers.emplace_back("Content-Type", "application/json");
  return config_change_outcome(send(request));
}

AppResult<ConfigResponse> CoreApi::fetch_configs() const {
  return decode_reply<ConfigResponse>(send(build_request("GET", "/configs")));
}

AppResult<ProxiesResponse> CoreApi::fetch_proxies() const {
  return decode_reply<ProxiesResponse>(send(build_request("GET", "/proxies")));
}

// Encoding keeps a name with spaces or slashes one path segment; unencoded, "a/b" would address
// another route.
AppResult<ProxyInfo> CoreApi::fetch_proxy(std::string_view name) const {
  return decode_reply<ProxyInfo>(send(build_request("GET", "/proxies/" + percent_encode(name))));
}

HttpRequest CoreApi::delay_request(std::string_view name, std::string_view url, std::uint32_t timeout_ms) const {
  // The core refuses (400) a timeout it cannot hold in 16 bits; a longer one is the longest it takes.
  timeout_ms = std::min(timeout_ms, kMaxDelayTimeoutMs);
  // The test URL is encoded too, or an "&" inside it would end the `url` parameter early.
  auto request = build_request("GET", "/proxies/" + percent_encode(name) + "/delay?url=" + percent_encode(url) +
                                          "&timeout=" + std::to_string(timeout_ms));
  // The client waits one second longer than the core, so the core can report its own timeout
  // first: 5000 ms asked gives 6000 ms here. Widening to 64 bits before adding rules out a wrap.
  request.timeout = std::chrono::milliseconds(std::uint64_t(timeout_ms) + 1000);
  return request;
}

namespace {

// Sorts the outcomes for callers: a 504 gives core_api_unavailable, another status outside 2xx
// gives a network error naming the proxy, and a failed transfer or bad body gives request_failed.
AppResult<std::uint32_t> delay_of(std::string_view name, Result<HttpResponse, HttpError> response) {
  if (!response) return fail(AppError::request_failed(std::move(response).error().message));
  if (response->status == 504) return fail(AppError::core_api_unavailable());
  if (!success(response->status)) return fail(AppError::network(std::string(name)));
  auto delay = decode<DelayResponse>(response->body);
  if (!delay) return fail(std::move(delay).error());
  return delay->delay;
}

}  // namespace

AppResult<std::uint32_t> CoreApi::proxy_delay(std::string_view name, std::string_view url,
                                              std::uint32_t timeout_ms) const {
  // This path calls http_send directly because delay_of takes the raw HttpError result, so it must
  // do the first guard check that send() does elsewhere.
  if (!may_send(base_url_)) return fail(AppError::core_api_unavailable());
  return delay_of(name, http_send(delay_request(name, url, timeout_ms)));
}

std::vector<AppResult<std::uint32_t>> CoreApi::proxy_delays(const std::vector<std::string>& names,
                                                            std::string_view url, std::uint32_t timeout_ms,
                                                            std::size_t parallel) const {
  // Even a refusal gives one result per name, so callers can pair results with names by index.
  if (!may_send(base_url_)) return std::vector<AppResult<std::uint32_t>>(names.size(), fail(AppError::core_api_unavailable()));
  std::vector<HttpRequest> requests;
  requests.reserve(names.size());
  for (const auto& name : names) requests.push_back(delay_request(name, url, timeout_ms));
  auto responses = http_send_all(requests, parallel);
  std::vector<AppResult<std::uint32_t>> out;
  out.reserve(names.size());
  // Relies on responses[i] belonging to requests[i]. A proxy that fails fills only its own slot
  // and does not end the batch.
  for (std::size_t i = 0; i < names.size(); ++i) out.push_back(delay_of(names[i], std::move(responses[i])));
  return out;
}

namespace {

// GET /connections read as the full reply or its summary, with the same refusal and parse-error log lines.
template <class T>
AppResult<T> connections_reply(const CoreApi& api) {
  auto response = api.send(api.build_request("GET", "/connections"));
  if (!response) return fail(std::move(response).error());
  if (!success(response->status)) {
    auto error = status_error(*response);
    TV_LOG_ERROR(kTarget, "[get_connections] Request refused: " + error.text());
    return fail(std::move(error));
  }
  // Invalid bytes are replaced before reading, which decode() does not do, so an odd host or
  // process name does not reach the reader as broken UTF-8.
  auto record = json::read_text<T>(utf8::lossy(response->body));
  if (!record) {
    TV_LOG_ERROR(kTarget, "[get_connections] Parse error: " + record.error());
    return fail(AppError::request_failed(std::move(record).error()));
  }
  return std::move(record).value();
}

}  // namespace

AppResult<ConnectionsResponse> CoreApi::fetch_connections() const {
  return connections_reply<ConnectionsResponse>(*this);
}

AppResult<ConnectionsSummary> CoreApi::fetch_connection_summary() const {
  return connections_reply<ConnectionsSummary>(*this);
}

// Goes through the summary so that a long connection list is not kept in memory just to read two
// totals.
AppResult<TrafficTotals> CoreApi::fetch_traffic_totals() const {
  auto summary = fetch_connection_summary();
  if (!summary) return fail(std::move(summary).error());
  return TrafficTotals{summary->upload_total, summary->download_total};
}

// The error for a refusal carries the status only, not the core's message as status_error would.
AppResult<void> CoreApi::close_connection(std::string_view id) const {
  auto response = send(build_request("DELETE", "/connections/" + percent_encode(id)));
  if (!response) return fail(std::move(response).error());
  if (!success(response->status)) return fail(AppError::runtime("关闭连接失败: " + status_text(response->status)));
  return {};
}

AppResult<std::vector<Rule>> CoreApi::fetch_rules() const {
  auto response = send(build_request("GET", "/rules"));
  // Tens of thousands of rules in the shape a core writes them are read at once; anything else by the strict
  // reader, with its messages.
  if (response && success(response->status)) {
    // `response` is moved from only after this attempt, so when the quick reader gives nothing the
    // strict one still has the whole body.
    if (auto plain = read_plain_rules(response->body)) return std::move(*plain);
  }
  // Transport errors and refusals skip the quick path and arrive here as well, where decode_reply
  // turns them into the returned error.
  auto rules = decode_reply<RulesResponse>(std::move(response));
  if (!rules) return fail(std::move(rules).error());
  return std::move(rules->rules);
}

ProxyView make_proxy_view(const ProxyInfo& info) {
  ProxyView view;
  view.name = info.name;
  view.type = info.type;
  // Only the last entry counts: delays 120 then 0 give latency 0 and not alive, while 0 then 120
  // give latency 120 and alive. With no history, latency stays empty and `alive` false.
  if (!info.history.empty()) {
    const auto last = info.history.back().delay;
    view.latency = static_cast<std::int32_t>(last);
    view.alive = last > 0;
  }
  view.history = info.history;
  view.udp = info.udp.value_or(false);
  view.xudp = info.xudp.value_or(false);
  view.tfo = info.tfo.value_or(false);
  view.hidden = info.hidden.value_or(false);
  view.icon = info.icon;
  return view;
}

// ordered_json keeps insertion order, so the order of these statements is the order of keys in the
// output.
nlohmann::ordered_json proxy_view_json(const ProxyView& view) {
  nlohmann::ordered_json out;
  out["name"] = view.name;
  out["type"] = view.type;
  out["server"] = nullptr;
  out["port"] = nullptr;
  // Both arms must have one type, so the null is wrapped too; the key is written either way.
  out["latency"] = view.latency ? nlohmann::ordered_json(*view.latency) : nlohmann::ordered_json(nullptr);
  out["alive"] = view.alive;
  // Started as an explicit array so that an empty history is written as [] and not null.
  auto history = nlohmann::ordered_json::array();
  for (const auto& entry : view.history) {
    nlohmann::ordered_json item;
    item["time"] = entry.time;
    item["delay"] = entry.delay;
    history.push_back(std::move(item));
  }
  out["history"] = std::move(history);
  out["udp"] = view.udp;
  out["xudp"] = view.xudp;
  out["tfo"] = view.tfo;
  out["hidden"] = view.hidden;
  out["icon"] = view.icon ? nlohmann::ordered_json(*view.icon) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace tv::core
