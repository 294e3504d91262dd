// The user's orders: GET /user/order/fetch with the stored sign-in, with the order list's own mapping of
// failures (only 401 is told apart; the rest is the envelope's E4003).
#pragma once

#include <vector>

#include "panel/order.h"
#include "utils/result.h"

namespace tv::api {

// The orders in the panel's order. Failures: "未登录" or the panel context's text as plain text; every
// failure of the request as the error record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<OrderDetail>> fetch_order_list();

}  // namespace tv::api
