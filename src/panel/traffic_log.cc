/*
 * Reads and writes traffic records and fetches the user's list from the panel. Both readers end in
 * read_all, which sends each element through read_one and its key alias. A fetch takes the signed
 * context first, then request_logs sends the request and sorts the outcome into a list, an empty
 * list or an error, and handle_session_expired turns that into the caller's result.
 */
#include "panel/traffic_log.h"

#include <array>
#include <utility>

#include "app/logging.h"
#include "panel/panel_request.h"
#include "utils/http_status.h"

namespace tv::api {
namespace {

// Lets a record that says "log_at" fill record_at; written records use "record_at" only.
constexpr std::array<KeyAlias, 1> kAliases = {KeyAlias{"log_at", "record_at"}};

// Eleven keys for ten fields, because "record_at" and "log_at" both lead to RecordAt. This table
// serves traffic_log_field alone; the readers take their alias from kAliases, so a new alias
// belongs in both.
constexpr std::array<std::pair<std::string_view, TrafficLogField>, 11> kKeys = {{
    {"id", TrafficLogField::Id},
    {"user_id", TrafficLogField::UserId},
    {"u", TrafficLogField::U},
    {"d", TrafficLogField::D},
    {"node_id", TrafficLogField::NodeId},
    {"rate", TrafficLogField::Rate},
    {"server_rate", TrafficLogField::ServerRate},
    {"record_at", TrafficLogField::RecordAt},
    {"log_at", TrafficLogField::RecordAt},
    {"created_at", TrafficLogField::CreatedAt},
    {"updated_at", TrafficLogField::UpdatedAt},
}};

// An object or an array of values in field order.
Status read_one(json::Source& source, TrafficLog& out) {
  AliasSource aliased(source, kAliases);
  return json::read_into(aliased, out);
}

// read_one is passed explicitly, as the plain list reader would not apply the alias.
Status read_all(json::Source& source, std::vector<TrafficLog>& out) { return read_list<TrafficLog>(source, out, read_one); }

}  // namespace

TrafficLogField traffic_log_field(std::string_view key) {
  for (const auto& [name, field] : kKeys) {
    if (name == key) return field;
  }
  // An unknown key is no error: it maps to Skip. Matching is exact, so "Rate" also ends here.
  return TrafficLogField::Skip;
}

Result<std::vector<TrafficLog>> read_traffic_logs(const Json& value) {
  return read_value_with<std::vector<TrafficLog>>(value, read_all);
}
Result<std::vector<TrafficLog>> read_traffic_logs(std::string_view text) {
  return read_text_with<std::vector<TrafficLog>>(text, read_all);
}

OrderedJson traffic_logs_to_value(const std::vector<TrafficLog>& logs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& l : logs) {
    out.push_back(OrderedJson{{"id", or_null(l.id)},
                              {"user_id", l.user_id},
                              {"u", l.u},
                              {"d", l.d},
                              {"node_id", or_null(l.node_id)},
                              {"rate", finite_or_null(l.rate)},
                              {"server_rate", finite_or_null(l.server_rate)},
                              {"record_at", l.record_at},
                              {"created_at", l.created_at},
                              {"updated_at", l.updated_at}});
  }
  return out;
}

Result<std::string> write_traffic_log(const std::vector<TrafficLog>& logs) {
  return dump_strict(traffic_logs_to_value(logs));
}

namespace {

constexpr std::string_view kTarget = "tessavorn::api::traffic_log";

// Only a failed request or a status refused by check_reply_status becomes an error. Other odd
// replies are logged and yield an empty list, so a caller can't tell them from a user without
// records.
Result<std::vector<TrafficLog>, app::AppError> request_logs(const SignedContext& signed_context) {
  const PanelContext& context = signed_context.context;
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Requesting: " +
                            join_url(context.endpoint.best_api, context.endpoint.api_path, "/user/stat/getTrafficLog"));
  auto reply = send_panel_request(
      context, PanelRequest{.path = "/user/stat/getTrafficLog", .authorization = signed_context.auth_data});
  if (!reply) return fail(std::move(reply).error());
  // The replace handler matters: with the default one, dump throws on invalid UTF-8, and a log
  // line would end the fetch.
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Status: " + status_text(reply->status) + ", Response: " +
                            reply->body.dump(-1, ' ', false, Json::error_handler_t::replace));
  // Must come before the range check below, which would otherwise turn a 401 or 500 into an empty
  // list. A 404 is left to that check.
  if (auto failure = check_reply_status(*reply, signed_context.auth_data)) return fail(std::move(*failure));
  if (reply->status < 200 || reply->status > 299) {
    TV_LOG_WARN(kTarget, "[TrafficLog API] Request failed with status: " + status_text(reply->status));
    return std::vector<TrafficLog>{};
  }
  // A "data" that is present but null passes here and is left to read_traffic_logs.
  if (!reply->body.is_object() || !reply->body.contains("data")) {
    TV_LOG_WARN(kTarget, "[TrafficLog API] No 'data' field in response");
    return std::vector<TrafficLog>{};
  }
  // Refers into reply, which has to stay alive until the list is read.
  const Json& data = reply->body["data"];
  const std::string raw = data.dump(-1, ' ', false, Json::error_handler_t::replace);
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Data field: " + raw);
  auto logs = read_traffic_logs(data);
  if (!logs) {
    TV_LOG_ERROR(kTarget, "[TrafficLog API] Parse error: " + logs.error() + ". Raw data: " + raw);
    return std::vector<TrafficLog>{};
  }
  TV_LOG_INFO(kTarget, "[TrafficLog API] Parsed " + std::to_string(logs->size()) + " logs successfully");
  // The list is moved out and wrapped anew, because this function's error type differs from that
  // of read_traffic_logs.
  return std::move(logs).value();
}

}  // namespace

Result<std::vector<TrafficLog>> fetch_traffic_logs() {
  auto signed_context = signed_panel_context();
  // Without a signed context no request is sent, and the error returns directly, bypassing the
  // session-expiry step.
  if (!signed_context) return fail(std::move(signed_context).error());
  return handle_session_expired(request_logs(*signed_context));
}

}  // namespace tv::api
