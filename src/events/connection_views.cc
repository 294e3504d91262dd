/*
 * Turns the core's connection list into JSON replies and closes connections on request. Each call
 * goes to the controller through the CoreApi it is given and keeps no connection data for the
 * next. The filtered views and the close by host share one path: a predicate goes to `matching`,
 * which copies the connections it accepts, and the copies are then either turned into views or
 * closed by id. A failed fetch ends the call with the error's display text.
 */
#include "events/connection_views.h"

#include <functional>

#include "app/logging.h"
#include "events/text_case.h"
#include "utils/http_status.h"

namespace tv::events {

namespace {

using Json = nlohmann::ordered_json;
using core::Connection;

constexpr const char* kTarget = "tessavorn::commands::connection";

// A response without a list reads as an empty one, and the static vector gives the reference
// something lasting to name. Otherwise the reference points into `response`, which must outlive
// its use.
const std::vector<Connection>& listed(const core::ConnectionsResponse& response) {
  static const std::vector<Connection> none;
  return response.connections ? *response.connections : none;
}

// Serves both the full response and the summary. A missing figure becomes null, so the "memory"
// key is present either way.
template <class Reply>
Json memory_json(const Reply& response) {
  return response.memory ? Json(*response.memory) : Json(nullptr);
}

// An empty `part` is found at position 0, so an empty filter keeps every connection.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The connections that pass `keep`, as views, in the controller's order.
Result<std::vector<Connection>, std::string> matching(const core::CoreApi& api,
                                                      const std::function<bool(const Connection&)>& keep) {
  auto response = api.fetch_connections();
  if (!response) return fail(response.error().display());
  std::vector<Connection> out;
  for (const auto& c : listed(*response)) {
    if (keep(c)) out.push_back(c);
  }
  return out;
}

Reply views_of(Result<std::vector<Connection>, std::string> connections) {
  if (!connections) return fail(std::move(connections).error());
  Json out = Json::array();
  for (const auto& c : *connections) out.push_back(connection_view_json(c));
  return out;
}

// The query is lower-cased once and held by value, so the predicate stays valid after `host` is
// gone.
std::function<bool(const Connection&)> host_matches(const std::string& host) {
  return [query = to_lower(host)](const Connection& c) { return contains(to_lower(c.metadata.host), query); };
}

}  // namespace

nlohmann::ordered_json connection_view_json(const Connection& c) {
  nlohmann::ordered_json out;
  out["id"] = c.id;
  out["host"] = c.metadata.host;
  out["destinationIp"] = c.metadata.destination_ip;
  out["destinationPort"] = c.metadata.destination_port;
  out["sourceIp"] = c.metadata.source_ip;
  out["sourcePort"] = c.metadata.source_port;
  out["network"] = c.metadata.network;
  out["connType"] = c.metadata.type;
  out["rule"] = c.rule;
  out["rulePayload"] = c.rule_payload;
  out["chains"] = c.chains;
  out["upload"] = c.upload;
  out["download"] = c.download;
  // Both speeds are constants that keep the keys present; they are not measured from the byte
  // counts above.
  out["uploadSpeed"] = 0;
  out["downloadSpeed"] = 0;
  out["start"] = c.start;
  out["processPath"] = c.metadata.process_path ? nlohmann::ordered_json(*c.metadata.process_path) : nullptr;
  out["dnsMode"] = c.metadata.dns_mode;
  return out;
}

Reply get_connections(const core::CoreApi& api) {
  auto response = api.fetch_connections();
  if (!response) return fail(response.error().display());
  Json views = Json::array();
  for (const auto& c : listed(*response)) views.push_back(connection_view_json(c));
  Json out;
  // Taken before the move below, which leaves `views` without its elements.
  const auto count = views.size();
  out["connections"] = std::move(views);
  out["uploadTotal"] = response->upload_total;
  out["downloadTotal"] = response->download_total;
  out["memory"] = memory_json(*response);
  out["count"] = count;
  return out;
}

Reply get_connection_stats(const core::CoreApi& api) {
  auto response = api.fetch_connection_summary();
  if (!response) return fail(response.error().display());
  Json out;
  out["activeCount"] = response->count();
  out["uploadTotal"] = response->upload_total;
  out["downloadTotal"] = response->download_total;
  out["memory"] = memory_json(*response);
  return out;
}

Reply get_connections_by_rule(const core::CoreApi& api, const std::string& rule) {
  // Capturing `rule` by reference is enough, since the predicate is used only while `matching`
  // runs inside this call.
  return views_of(matching(api, [&](const Connection& c) { return contains(c.rule, rule) || contains(c.rule_payload, rule); }));
}

Reply get_connections_by_host(const core::CoreApi& api, const std::string& host) {
  return views_of(matching(api, host_matches(host)));
}

Reply get_connections_by_proxy(const core::CoreApi& api, const std::string& proxy) {
  return views_of(matching(api, [&](const Connection& c) {
    return std::any_of(c.chains.begin(), c.chains.end(), [&](const std::string& link) { return contains(link, proxy); });
  }));
}

Reply close_connection(const core::CoreApi& api, const std::string& id) {
  TV_LOG_INFO(kTarget, "Closing connection: " + id);
  auto closed = api.close_connection(id);
  if (!closed) return fail(closed.error().display());
  TV_LOG_INFO(kTarget, "Connection closed: " + id);
  return Json(nullptr);
}

Reply close_all_connections(const core::CoreApi& api) {
  TV_LOG_INFO(kTarget, "Closing all connections...");
  // Counted before the delete, since a later listing would no longer show what was closed. A
  // failed count ends the call with no delete sent, and a connection opened between the two
  // requests is not in the number.
  auto response = api.fetch_connection_summary();
  if (!response) return fail(response.error().display());
  const auto count = static_cast<std::uint32_t>(response->count());
  auto deleted = api.send(api.build_request("DELETE", "/connections"));
  if (!deleted) return fail(deleted.error().display());
  // A response that arrived can still be a refusal: 204 passes, while 404 becomes an error that
  // carries the status text.
  if (deleted->status < 200 || deleted->status > 299) {
    return fail(app::AppError::runtime("关闭所有连接失败: " + status_text(deleted->status)).display());
  }
  TV_LOG_INFO(kTarget, "All connections closed: " + std::to_string(count) + " connections");
  return Json(count);
}

Reply close_connections_by_host(const core::CoreApi& api, const std::string& host) {
  TV_LOG_INFO(kTarget, "Closing connections for host: " + host);
  // The set to close is fixed here, so a matching connection opened during the loop is left alone.
  // With three matches and one refused close, the reply is still 3.
  auto connections = matching(api, host_matches(host));
  if (!connections) return fail(std::move(connections).error());
  for (const auto& c : *connections) (void)api.close_connection(c.id);  // a refused close still counts
  const auto count = static_cast<std::uint32_t>(connections->size());
  TV_LOG_INFO(kTarget, "Closed " + std::to_string(count) + " connections for host: " + host);
  return Json(count);
}

}  // namespace tv::events
