// TrafficLog: one traffic record of the user as the panel keeps it, read leniently (objects, or arrays of
// values in field order) and written as the list the cache stores and the page receives; and the user's list fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct TrafficLog {
  std::optional<std::int64_t> id;
  std::int64_t user_id = 0;
  std::int64_t u = 0;
  std::int64_t d = 0;
  std::optional<std::int64_t> node_id;
  std::optional<double> rate;
  std::optional<double> server_rate;
  std::int64_t record_at = 0;  // also read from "log_at"
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const TrafficLog&) const = default;
};

// Every field may be left out, also from the end of the positional form.
inline auto json_record(json::RecordTag<TrafficLog>) {
  using json::field;
  using T = TrafficLog;
  return json::record<T>("TrafficLog", field("id", &T::id, read_lenient_opt_int).or_default(),
                         field("user_id", &T::user_id, read_lenient_int).or_default(),
                         field("u", &T::u, read_lenient_int).or_default(),
                         field("d", &T::d, read_lenient_int).or_default(),
                         field("node_id", &T::node_id, read_lenient_opt_int).or_default(),
                         field("rate", &T::rate, read_lenient_opt_float).or_default(),
                         field("server_rate", &T::server_rate, read_lenient_opt_float).or_default(),
                         field("record_at", &T::record_at, read_lenient_int).or_default(),
                         field("created_at", &T::created_at, read_lenient_int).or_default(),
                         field("updated_at", &T::updated_at, read_lenient_int).or_default());
}

enum class TrafficLogField { Id, UserId, U, D, NodeId, Rate, ServerRate, RecordAt, CreatedAt, UpdatedAt, Skip };
TrafficLogField traffic_log_field(std::string_view key);

// The list from a parsed value or from the cached text; one bad element fails the list.
Result<std::vector<TrafficLog>> read_traffic_logs(const Json& value);
Result<std::vector<TrafficLog>> read_traffic_logs(std::string_view text);

OrderedJson traffic_logs_to_value(const std::vector<TrafficLog>& logs);
Result<std::string> write_traffic_log(const std::vector<TrafficLog>& logs);

// The user's traffic records: GET /user/stat/getTrafficLog with the stored sign-in. An odd reply (another
// status, no "data", an unreadable list) gives an empty list after its log line. Failures: "未登录" or the panel context's text as plain text; transport, 401, 403 and 5xx as the error
// record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<TrafficLog>> fetch_traffic_logs();

}  // namespace tv::api
