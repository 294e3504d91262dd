/*
 * Fetches the signed-in user's orders in one request and turns each failure into text. The sign-in
 * and panel context are prepared first, and a failure there leaves as plain text; what
 * request_orders returns goes through handle_session_expired, which may end the session.
 */
#include "panel/order_list.h"

#include "panel/panel_list.h"

namespace tv::api {
namespace {

Result<std::vector<OrderDetail>, app::AppError> request_orders(const SignedContext& signed_context) {
  const PanelContext& context = signed_context.context;
  HttpRequest http;
  http.url = join_url(context.endpoint.best_api, context.endpoint.api_path, "/user/order/fetch");
  http.headers.emplace_back("Authorization", signed_context.auth_data);
  auto response = context.client.send(std::move(http));
  if (!response) return fail(app::AppError::request_failed(response.error().message));
  auto body = read_reply_body(response->status, response->body);
  if (!body) return fail(app::AppError::request_failed(std::string(kUndecodableBody) + body.error()));
  PanelReply reply{response->status, std::move(body->value), body->json};
  if (ends_session(reply)) return fail(app::AppError::session_expired());
  // A 500 carrying a JSON message gives that message here without a prefix, since
  // check_reply_status is not used. data points into reply, which must outlive the list reading.
  auto data = open_envelope(reply, "获取订单列表失败");
  if (!data) return fail(app::AppError::request_failed(std::move(data).error()));
  return read_data_list<OrderDetail>(**data, "解析订单列表失败: ", read_order_detail_inline);
}

}  // namespace

Result<std::vector<OrderDetail>> fetch_order_list() {
  auto signed_context = signed_panel_context();
  if (!signed_context) return fail(std::move(signed_context).error());
  return handle_session_expired(request_orders(*signed_context));
}

}  // namespace tv::api
