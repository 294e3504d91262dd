// The panel's plans: GET /user/plan/fetch with the stored sign-in.
#pragma once

#include <vector>

#include "panel/plan.h"
#include "utils/result.h"

namespace tv::api {

// The plans in the panel's order. Failures: "未登录" or the panel context's text as plain text; every
// failure of the request as the error record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<Plan>> fetch_plan_list();

}  // namespace tv::api
