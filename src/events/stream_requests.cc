/*
 * Sends the streams' GET requests with the stop token attached and reads the answers into typed
 * results.
 */
#include "events/stream_requests.h"

#include "app/logging.h"
#include "utils/json_reader.h"
#include "utils/utf8.h"

namespace tv::events {

namespace {

core::AppResult<HttpResponse> get(const core::CoreApi& api, const char* path, std::stop_token stop) {
  auto request = api.build_request("GET", path);
  request.cancel = std::move(stop);
  return api.send(request);
}

}  // namespace

bool controller_alive(const core::CoreApi& api, std::stop_token stop) {
  auto response = get(api, "/version", std::move(stop));
  // A cancelled request also ends here as false, so callers must check their stop token before
  // believing it.
  if (!response || response->status < 200 || response->status > 299) return false;
  return json::read_text<core::VersionResponse>(response->body).ok();
}

core::AppResult<core::ConnectionsSummary> fetch_connection_summary(const core::CoreApi& api, std::stop_token stop) {
  auto response = get(api, "/connections", std::move(stop));
  if (!response) return fail(std::move(response).error());
  // Invalid UTF-8 is replaced first, so stray bytes do not by themselves make the read fail.
  auto record = json::read_text<core::ConnectionsSummary>(utf8::lossy(response->body));
  if (!record) {
    // The log line needs the error text, so it comes before the move below.
    TV_LOG_ERROR("tessavorn::core::api", "[get_connections] Parse error: " + record.error());
    return fail(app::AppError::request_failed(std::move(record).error()));
  }
  return std::move(record).value();
}

}  // namespace tv::events
