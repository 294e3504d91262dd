/*
 * Fetches the panel's plans through fetch_checked_list, with read_one converting each element by
 * way of read_plan.
 */
#include "panel/plan_list.h"

#include "panel/panel_list.h"

namespace tv::api {
namespace {
Result<Plan> read_one(const Json& value) { return read_plan(value); }
}  // namespace

Result<std::vector<Plan>> fetch_plan_list() {
  return fetch_checked_list<Plan>("/user/plan/fetch", "获取套餐列表失败", "解析套餐列表失败: ", read_one);
}

}  // namespace tv::api
