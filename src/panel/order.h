// OrderDetail: the panel's order record with its nested plan, read from replies (parsed values) and from
// the cached list (text), and written back with all 26 keys; and the user's order list fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel/lenient.h"
#include "panel/panel_record.h"
#include "panel/plan.h"
#include "utils/json_value.h"
#include "utils/result.h"

namespace tv::api {

struct OrderDetail {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> invite_user_id;
  std::optional<std::int64_t> user_id;
  std::int64_t plan_id = 0;
  std::optional<std::int64_t> coupon_id;
  std::optional<std::int64_t> payment_id;
  std::int64_t type = 0;
  std::string period;
  std::string trade_no;
  std::optional<std::string> callback_no;
  std::int64_t total_amount = 0;
  std::optional<std::int64_t> handling_amount;
  std::optional<std::int64_t> discount_amount;
  std::optional<std::int64_t> surplus_amount;
  std::optional<std::int64_t> refund_amount;
  std::optional<std::int64_t> balance_amount;
  std::optional<std::vector<std::int64_t>> surplus_order_ids;
  std::int64_t status = 0;
  std::int64_t commission_status = 0;
  std::int64_t commission_balance = 0;
  std::optional<std::int64_t> actual_commission_balance;
  std::optional<std::int64_t> paid_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<Plan> plan;
  std::optional<std::int64_t> try_out_plan_id;

  bool operator==(const OrderDetail&) const = default;
};

// Ids of other orders: a non-empty array gives its numeric elements (numbers and numeric texts), others
// skipped; an empty array and every other value give none.
Status read_order_ids(json::Source& source, std::optional<std::vector<std::int64_t>>& out);

inline auto json_record(json::RecordTag<OrderDetail>) {
  using json::field;
  using O = OrderDetail;
  return json::record<O>(
      "OrderDetail", field("id", &O::id, read_lenient_opt_int),
      field("invite_user_id", &O::invite_user_id, read_lenient_opt_int),
      field("user_id", &O::user_id, read_lenient_opt_int), field("plan_id", &O::plan_id, read_lenient_int),
      field("coupon_id", &O::coupon_id, read_lenient_opt_int),
      field("payment_id", &O::payment_id, read_lenient_opt_int), field("type", &O::type, read_lenient_int),
      field("period", &O::period), field("trade_no", &O::trade_no), field("callback_no", &O::callback_no),
      field("total_amount", &O::total_amount, read_lenient_money),
      field("handling_amount", &O::handling_amount, read_lenient_opt_money),
      field("discount_amount", &O::discount_amount, read_lenient_opt_money),
      field("surplus_amount", &O::surplus_amount, read_lenient_opt_money),
      field("refund_amount", &O::refund_amount, read_lenient_opt_money),
      field("balance_amount", &O::balance_amount, read_lenient_opt_money),
      field("surplus_order_ids", &O::surplus_order_ids, read_order_ids),
      field("status", &O::status, read_lenient_int).or_default(),
      field("commission_status", &O::commission_status, read_lenient_int).or_default(),
      field("commission_balance", &O::commission_balance, read_lenient_money).or_default(),
      field("actual_commission_balance", &O::actual_commission_balance, read_lenient_opt_money),
      field("paid_at", &O::paid_at, read_lenient_opt_int),
      field("created_at", &O::created_at, read_lenient_int).or_default(),
      field("updated_at", &O::updated_at, read_lenient_int).or_default(),
      field("plan", &O::plan, read_optional_plan),
      field("try_out_plan_id", &O::try_out_plan_id, read_lenient_opt_int));
}

// One order from a parsed reply value (the order list's elements, the order-detail reply's "data").
Result<OrderDetail> read_order_detail_inline(const Json& value);
// The order list as the cache stores it.
Result<std::vector<OrderDetail>> read_order_detail(std::string_view text);

OrderedJson order_to_value(const OrderDetail& order);
// Appends the compact text of one order.
void write_order(const OrderDetail& order, std::string& out);
std::string write_orders(const std::vector<OrderDetail>& orders);

// The user's orders: GET /user/order/fetch with the stored sign-in, with the order list's own mapping of
// failures (only 401 is told apart; the rest is the envelope's E4003), in the panel's order. Failures: "未登录" or the panel context's text as plain text; every
// failure of the request as the error record JSON (after the session-expiry step on HTTP 401).
Result<std::vector<OrderDetail>> fetch_order_list();

}  // namespace tv::api
