/*
 * Converts plans between JSON and Plan, and fetches the panel's plan list. Reading runs through
 * the field record of Plan, whether the input is a parsed value, a text, a list or a plan nested
 * in another record. Writing builds an ordered value first and then dumps it, with plan_to_value
 * as the one place that lays out a plan.
 */
#include "panel/plan.h"

#include <array>

#include "panel/panel_request.h"

namespace tv::api {
namespace {

// Listed in the order of json_record and plan_to_value, since plan_field returns the position:
// "month_price" gives 8. A field added to Plan has to be added in all three places and counted in
// kPlanFieldCount.
constexpr std::array<std::string_view, kPlanFieldCount> kPlanKeys = {
    "id",          "group_id",         "transfer_enable", "name",           "show",          "sort",
    "renew",       "content",          "month_price",     "quarter_price",  "half_year_price",
    "year_price",  "two_year_price",   "three_year_price", "onetime_price", "reset_price",
    "reset_traffic_method", "device_limit", "speed_limit", "capacity_limit", "created_at", "updated_at"};

}  // namespace

std::optional<std::size_t> plan_field(std::string_view key) {
  for (std::size_t i = 0; i < kPlanKeys.size(); ++i) {
    if (kPlanKeys[i] == key) return i;
  }
  return std::nullopt;
}

Status read_plan_object(json::Source& source, Plan& out) { return read_object(source, out); }

Status read_optional_plan(json::Source& source, std::optional<Plan>& out) {
  // Peeking decides between null and an object without consuming anything, so read_object still
  // meets the whole plan.
  auto kind = source.peek();
  if (!kind) return fail(std::move(kind).error());
  if (*kind == json::Kind::Null) {
    // The null has to be taken from the source, or the next reader would meet it again.
    auto taken = source.take_scalar();
    if (!taken) return fail(std::move(taken).error());
    // Clears a plan that the caller's optional may already hold.
    out.reset();
    return {};
  }
  // Read into a local, so a plan that fails halfway leaves out as it was.
  Plan plan;
  auto status = read_object(source, plan);
  if (!status) return status;
  out = std::move(plan);
  return {};
}

Result<Plan> read_plan(const Json& value) { return read_value_with<Plan>(value, read_plan_object); }
Result<Plan> read_plan(std::string_view text) { return read_text_with<Plan>(text, read_plan_object); }

Result<std::vector<Plan>> read_plans(std::string_view text) {
  return read_text_with<std::vector<Plan>>(text, [](json::Source& s, std::vector<Plan>& out) {
    return read_list<Plan>(s, out);
  });
}

OrderedJson plan_to_value(const Plan& p) {
  // The key order here is the order in the written text, as OrderedJson keeps insertion order.
  return OrderedJson{{"id", p.id},
                     {"group_id", p.group_id},
                     {"transfer_enable", p.transfer_enable},
                     {"name", p.name},
                     {"show", p.show},
                     {"sort", or_null(p.sort)},
                     {"renew", p.renew},
                     {"content", or_null(p.content)},
                     {"month_price", or_null(p.month_price)},
                     {"quarter_price", or_null(p.quarter_price)},
                     {"half_year_price", or_null(p.half_year_price)},
                     {"year_price", or_null(p.year_price)},
                     {"two_year_price", or_null(p.two_year_price)},
                     {"three_year_price", or_null(p.three_year_price)},
                     {"onetime_price", or_null(p.onetime_price)},
                     {"reset_price", or_null(p.reset_price)},
                     {"reset_traffic_method", or_null(p.reset_traffic_method)},
                     {"device_limit", or_null(p.device_limit)},
                     {"speed_limit", or_null(p.speed_limit)},
                     {"capacity_limit", or_null(p.capacity_limit)},
                     {"created_at", p.created_at},
                     {"updated_at", p.updated_at}};
}

OrderedJson plans_to_value(const std::vector<Plan>& plans) {
  OrderedJson out = OrderedJson::array();
  for (const auto& plan : plans) out.push_back(plan_to_value(plan));
  return out;
}

Result<std::string> write_plan(const Plan& plan) { return dump_strict(plan_to_value(plan)); }
Result<std::string> write_plans(const std::vector<Plan>& plans) { return dump_strict(plans_to_value(plans)); }

namespace {
// read_plan names two overloads; this wrapper picks the one for a parsed value, so a single
// function can be passed on.
Result<Plan> read_one(const Json& value) { return read_plan(value); }
}  // namespace

Result<std::vector<Plan>> fetch_plan_list() {
  return fetch_checked_list<Plan>("/user/plan/fetch", "获取套餐列表失败", "解析套餐列表失败: ", read_one);
}

}  // namespace tv::api
