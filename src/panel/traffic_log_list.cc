/*
 * Fetches the user's traffic records in two stages. request_logs sends the request and sorts the
 * reply into records, an empty list or an AppError; fetch_traffic_logs supplies the signed context
 * and passes the outcome through handle_session_expired.
 */
#include "panel/traffic_log_list.h"

#include "app/logging.h"
#include "panel/panel_request.h"
#include "utils/http_status.h"

namespace tv::api {
namespace {

constexpr std::string_view kTarget = "tessavorn::api::traffic_log";

Result<std::vector<TrafficLog>, app::AppError> request_logs(const SignedContext& signed_context) {
  const PanelContext& context = signed_context.context;
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Requesting: " +
                            join_url(context.endpoint.best_api, context.endpoint.api_path, "/user/stat/getTrafficLog"));
  auto reply = send_panel_request(
      context, PanelRequest{.path = "/user/stat/getTrafficLog", .authorization = signed_context.auth_data});
  if (!reply) return fail(std::move(reply).error());
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Status: " + status_text(reply->status) + ", Response: " +
                            reply->body.dump(-1, ' ', false, Json::error_handler_t::replace));
  // Refused statuses have to leave as errors here, before the range check below would reduce them
  // to an empty list.
  if (auto failure = check_reply_status(*reply)) return fail(std::move(*failure));
  if (reply->status < 200 || reply->status > 299) {
    TV_LOG_WARN(kTarget, "[TrafficLog API] Request failed with status: " + status_text(reply->status));
    return std::vector<TrafficLog>{};
  }
  if (!reply->body.is_object() || !reply->body.contains("data")) {
    TV_LOG_WARN(kTarget, "[TrafficLog API] No 'data' field in response");
    return std::vector<TrafficLog>{};
  }
  const Json& data = reply->body["data"];
  // Dumped once for both the debug line and the parse error; replacing invalid UTF-8 keeps dump
  // from throwing.
  const std::string raw = data.dump(-1, ' ', false, Json::error_handler_t::replace);
  TV_LOG_DEBUG(kTarget, "[TrafficLog API] Data field: " + raw);
  auto logs = read_traffic_logs(data);
  if (!logs) {
    TV_LOG_ERROR(kTarget, "[TrafficLog API] Parse error: " + logs.error() + ". Raw data: " + raw);
    // One unreadable element costs the whole list, yet the caller still gets a success with no
    // records.
    return std::vector<TrafficLog>{};
  }
  TV_LOG_INFO(kTarget, "[TrafficLog API] Parsed " + std::to_string(logs->size()) + " logs successfully");
  return std::move(logs).value();
}

}  // namespace

Result<std::vector<TrafficLog>> fetch_traffic_logs() {
  auto signed_context = signed_panel_context();
  // Returns before any request, so this error doesn't pass through the session-expiry step.
  if (!signed_context) return fail(std::move(signed_context).error());
  return handle_session_expired(request_logs(*signed_context));
}

}  // namespace tv::api
