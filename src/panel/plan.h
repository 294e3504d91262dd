// Plan: a purchasable plan of the panel (traffic allowance, limits, one price per billing period), read
// leniently from replies and cached text and written back with all 22 keys; and the plan list fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct Plan {
  std::int64_t id = 0;
  std::int64_t group_id = 0;
  std::int64_t transfer_enable = 0;
  std::string name;
  bool show = false;
  std::optional<std::int64_t> sort;
  bool renew = false;
  std::optional<std::string> content;
  std::optional<std::int64_t> month_price;
  std::optional<std::int64_t> quarter_price;
  std::optional<std::int64_t> half_year_price;
  std::optional<std::int64_t> year_price;
  std::optional<std::int64_t> two_year_price;
  std::optional<std::int64_t> three_year_price;
  std::optional<std::int64_t> onetime_price;
  std::optional<std::int64_t> reset_price;
  std::optional<std::int64_t> reset_traffic_method;
  std::optional<std::int64_t> device_limit;
  std::optional<std::int64_t> speed_limit;
  std::optional<std::int64_t> capacity_limit;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Plan&) const = default;
};

// Only `id` and `name` are required; numbers and flags are read leniently.
inline auto json_record(json::RecordTag<Plan>) {
  using json::field;
  return json::record<Plan>(
      "Plan", field("id", &Plan::id, read_lenient_int),
      field("group_id", &Plan::group_id, read_lenient_int).or_default(),
      field("transfer_enable", &Plan::transfer_enable, read_lenient_int).or_default(), field("name", &Plan::name),
      field("show", &Plan::show, read_lenient_bool).or_default(), field("sort", &Plan::sort, read_lenient_opt_int),
      field("renew", &Plan::renew, read_lenient_bool).or_default(), field("content", &Plan::content),
      field("month_price", &Plan::month_price, read_lenient_opt_money),
      field("quarter_price", &Plan::quarter_price, read_lenient_opt_money),
      field("half_year_price", &Plan::half_year_price, read_lenient_opt_money),
      field("year_price", &Plan::year_price, read_lenient_opt_money),
      field("two_year_price", &Plan::two_year_price, read_lenient_opt_money),
      field("three_year_price", &Plan::three_year_price, read_lenient_opt_money),
      field("onetime_price", &Plan::onetime_price, read_lenient_opt_money),
      field("reset_price", &Plan::reset_price, read_lenient_opt_money),
      field("reset_traffic_method", &Plan::reset_traffic_method, read_lenient_opt_int),
      field("device_limit", &Plan::device_limit, read_lenient_opt_int),
      field("speed_limit", &Plan::speed_limit, read_lenient_opt_int),
      field("capacity_limit", &Plan::capacity_limit, read_lenient_opt_int),
      field("created_at", &Plan::created_at, read_lenient_int).or_default(),
      field("updated_at", &Plan::updated_at, read_lenient_int).or_default());
}

// The 22 keys in field order.
inline constexpr std::size_t kPlanFieldCount = 22;
// The field index a JSON key names (exact match), or none.
std::optional<std::size_t> plan_field(std::string_view key);

// One plan from a parsed value or from JSON text.
Result<Plan> read_plan(const Json& value);
Result<Plan> read_plan(std::string_view text);
// A list of plans as the cache stores it.
Result<std::vector<Plan>> read_plans(std::string_view text);

// Field readers for records that nest a plan (null reads as none).
Status read_plan_object(json::Source& source, Plan& out);
Status read_optional_plan(json::Source& source, std::optional<Plan>& out);

OrderedJson plan_to_value(const Plan& plan);
OrderedJson plans_to_value(const std::vector<Plan>& plans);
Result<std::string> write_plan(const Plan& plan);
Result<std::string> write_plans(const std::vector<Plan>& plans);

// The panel's plans: GET /user/plan/fetch with the stored sign-in, in the panel's order. Failures: "未登录" or the panel context's text as plain text; every
// failure of the request as the error record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<Plan>> fetch_plan_list();

}  // namespace tv::api
