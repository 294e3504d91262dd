// The user's traffic records: GET /user/stat/getTrafficLog with the stored sign-in. An odd reply (another
// status, no "data", an unreadable list) gives an empty list after its log line.
#pragma once

#include <vector>

#include "panel/traffic_log.h"
#include "utils/result.h"

namespace tv::api {

// Failures: "未登录" or the panel context's text as plain text; transport, 401, 403 and 5xx as the error
// record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<TrafficLog>> fetch_traffic_logs();

}  // namespace tv::api
