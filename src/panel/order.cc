/*
 * Fetches the user's orders, reads them and writes them back as JSON text. fetch_order_list
 * obtains the sign-in, request_orders sends the request and checks the reply in a fixed order, and
 * read_order_detail_inline reads an element. Nothing is cached here. order_to_value sets the
 * written form for single orders and lists alike.
 */
#include "panel/order.h"

#include "panel/panel_request.h"

namespace tv::api {

// Any shape other than a non-empty array gives none without failing the order. Elements that are
// no whole number are dropped: [1, "2", "x", 3.5] gives 1 and 2. If all are dropped, the result is
// an empty list rather than none.
Status read_order_ids(json::Source& source, std::optional<std::vector<std::int64_t>>& out) {
  auto value = json::take_json(source);
  if (!value) return fail(std::move(value).error());
  out.reset();
  if (!value->is_array() || value->empty()) return {};
  std::vector<std::int64_t> ids;
  for (const auto& item : *value) {
    if (!item.is_number() && !item.is_string()) continue;
    if (auto id = lenient_opt_int(item)) ids.push_back(*id);
  }
  out = std::move(ids);
  return {};
}

// Reads one order from a parsed value, whereas read_order_detail below takes a text holding a list
// of orders.
Result<OrderDetail> read_order_detail_inline(const Json& value) {
  return read_value_with<OrderDetail>(value, [](json::Source& s, OrderDetail& out) { return read_object(s, out); });
}

Result<std::vector<OrderDetail>> read_order_detail(std::string_view text) {
  return read_text_with<std::vector<OrderDetail>>(
      text, [](json::Source& s, std::vector<OrderDetail>& out) { return read_list<OrderDetail>(s, out); });
}

OrderedJson order_to_value(const OrderDetail& o) {
  // Starts as null, so that an absent list is written as null and an empty one as [].
  OrderedJson ids = nullptr;
  if (o.surplus_order_ids) ids = OrderedJson(*o.surplus_order_ids);
  return OrderedJson{{"id", or_null(o.id)},
                     {"invite_user_id", or_null(o.invite_user_id)},
                     {"user_id", or_null(o.user_id)},
                     {"plan_id", o.plan_id},
                     {"coupon_id", or_null(o.coupon_id)},
                     {"payment_id", or_null(o.payment_id)},
                     {"type", o.type},
                     {"period", o.period},
                     {"trade_no", o.trade_no},
                     {"callback_no", or_null(o.callback_no)},
                     {"total_amount", o.total_amount},
                     {"handling_amount", or_null(o.handling_amount)},
                     {"discount_amount", or_null(o.discount_amount)},
                     {"surplus_amount", or_null(o.surplus_amount)},
                     {"refund_amount", or_null(o.refund_amount)},
                     {"balance_amount", or_null(o.balance_amount)},
                     {"surplus_order_ids", ids},
                     {"status", o.status},
                     {"commission_status", o.commission_status},
                     {"commission_balance", o.commission_balance},
                     {"actual_commission_balance", or_null(o.actual_commission_balance)},
                     {"paid_at", or_null(o.paid_at)},
                     {"created_at", o.created_at},
                     {"updated_at", o.updated_at},
                     {"plan", o.plan ? plan_to_value(*o.plan) : OrderedJson(nullptr)},
                     {"try_out_plan_id", or_null(o.try_out_plan_id)}};
}

// Texts that are not UTF-8 are replaced rather than refused, so that writing never fails.
void write_order(const OrderDetail& order, std::string& out) {
  // Appends to out without clearing it, which write_orders relies on. Indent -1 gives compact text
  // on one line, and the false keeps non-ASCII characters as they are instead of escaping them.
  out += order_to_value(order).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Joins the orders as text, so only one order's JSON tree exists at a time. No orders give "[]".
std::string write_orders(const std::vector<OrderDetail>& orders) {
  std::string out = "[";
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (i) out += ',';
    write_order(orders[i], out);
  }
  return out + "]";
}

namespace {

// Keeps errors as AppError instead of text, so that handle_session_expired in fetch_order_list can
// still recognise an ended session.
Result<std::vector<OrderDetail>, app::AppError> request_orders(const SignedContext& signed_context) {
  const PanelContext& context = signed_context.context;
  HttpRequest http;
  http.url = join_url(context.endpoint.best_api, context.endpoint.api_path, "/user/order/fetch");
  http.headers.emplace_back("Authorization", signed_context.auth_data);
  auto response = context.client.send(std::move(http));
  if (!response) return fail(app::AppError::request_failed(response.error().message));
  auto reply = read_reply(response->status, response->body);
  if (!reply) return fail(std::move(reply).error());
  // Tested before the envelope is opened; otherwise a refused sign-in would not be turned into the
  // session-expired error.
  if (ends_session(*reply)) return fail(app::AppError::session_expired(sign_in_digest(signed_context.auth_data)));
  auto data = open_envelope(*reply, "获取订单列表失败");
  if (!data) return fail(std::move(data).error());
  return read_data_list<OrderDetail>(**data, "解析订单列表失败: ", read_order_detail_inline);
}

}  // namespace

// A failed sign-in lookup returns directly, as no request was made and there is no session end to
// handle.
Result<std::vector<OrderDetail>> fetch_order_list() {
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  return handle_session_expired(request_orders(*signed_context));
}

}  // namespace tv::api
