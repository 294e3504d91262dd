// The panel's notices: GET /user/notice/fetch, served through ApiCache for 300 seconds.
#pragma once

#include <string>
#include <vector>

#include "app/errors.h"
#include "panel/notice.h"
#include "panel/panel_request.h"
#include "utils/result.h"

namespace tv::api {

// The fresh cached list, else fetched and stored. Failures: "未登录", the panel context's text, or the error
// record JSON of the fetch (after the session-expiry step on HTTP 401).
Result<std::vector<Notice>> get_notices_cached();

// The request alone: a reply without a readable list (another status, no "data", a bad notice) is an
// empty list; transport, 401, 403 and 5xx failures are errors.
Result<std::vector<Notice>, app::AppError> fetch_notices(const PanelContext& context, const std::string& auth_data);

}  // namespace tv::api
