// The account lists the shop and account views show (plans, orders, payment methods, traffic log,
// invitation data, notices), answered from ApiCache at once, stale or not, with a background refresh of
// stale entries; and dropping cache entries by the names the page knows.
#pragma once

#include <string>
#include <vector>

#include "panel/invite.h"
#include "panel/notice.h"
#include "panel/order.h"
#include "panel/payment_method.h"
#include "panel/plan.h"
#include "panel/traffic_log.h"
#include "utils/result.h"

namespace tv::auth {

// Failures are those of the panel fetch (plain texts or error record JSON).
Result<std::vector<api::Plan>> fetch_plans();
Result<std::vector<api::OrderDetail>> fetch_orders();
Result<std::vector<api::PaymentMethod>> get_payment_methods();
Result<std::vector<api::TrafficLog>> get_traffic_log();
Result<api::InviteData> get_invite_info();
// Fresh cache or the panel; never a stale entry.
Result<std::vector<api::Notice>> get_notices();

// "all" empties the cache; a list name ("plans", "user_info", ...) drops that entry. Anything else fails with
// "未知缓存键: <name>".
Result<void> invalidate_cache(const std::string& name);

}  // namespace tv::auth
