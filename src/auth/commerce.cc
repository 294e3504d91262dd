/*
 * Turns shop actions into panel requests made with the user's sign-in and reads the answers into
 * typed results or display texts. Each request goes through send_commerce_request, which itself
 * fails on a missing answer, an unreadable body or a dead sign-in, so the functions after it only
 * tell accepted replies from refused ones. Order and invitation requests report a refusal as a
 * failure; coupon checks and gift cards report it inside a successful result. An accepted
 * redemption or new invitation code also drops the cache entry it outdates.
 */
#include "auth/commerce.h"

#include <limits>

#include "app/logging.h"
#include "auth/panel_call.h"
#include "browser/web_url.h"
#include "panel/api_cache.h"
#include "panel/panel_request.h"
#include "utils/percent.h"

namespace tv::auth {
namespace {

constexpr const char* kTarget = "tessavorn::auth::commerce";
using OrderedJson = nlohmann::ordered_json;

// The command fails with what the refusal says (refusal_text).
std::string panel_failure(const CommerceReply& reply, std::string_view fallback) {
  return app::AppError::request_failed(refusal_text(reply.status, reply.body, fallback)).display();
}

// A data member of a 2xx answer, or nothing.
const Json* accepted_data(const CommerceReply& reply) {
  // A 2xx answer without data counts as not accepted too. The pointer leads into reply.body, so
  // the reply must outlive its use.
  return success_status(reply.status) ? data_member(reply.body) : nullptr;
}

std::optional<std::int64_t> int_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned values are tested first because is_number_integer is true for them as well:
  // 9223372036854775808 fits uint64 but not int64 and must give nothing, not a negative number. A
  // fraction such as 2.0 or a quoted "2" also gives nothing.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent value becomes an explicit null, so the key stays in the object whatever the result
// holds.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

void drop_cached(api::CacheKeyKind kind) { api::api_cache().invalidate(api::CacheKey::of(kind)); }

// The panel's payment types: -1 needs no payment, 0 is a QR code, 1 a page to open, 2 a card charged at once.
constexpr std::int64_t kPaidFromBalance = -1;
constexpr std::int64_t kQrCode = 0;
constexpr std::int64_t kCharged = 2;

// Type 0 alone gives "qrcode". An absent type compares unequal to it, so a link without a type
// becomes "redirect", as does one with type 1 or an unknown 7.
CheckoutResult checkout_reply(std::optional<std::int64_t> type, std::string link) {
  return CheckoutResult{type == kQrCode ? "qrcode" : "redirect", std::move(link)};
}

// Relies on the types forming one unbroken range from -1 to 2, type 1 included though it has no
// constant; 3 is unknown.
bool known_type(std::int64_t type) { return type >= kPaidFromBalance && type <= kCharged; }

}  // namespace

Result<CommerceReply> send_commerce_request(const std::string& method, const std::string& path,
                                            const std::optional<Json>& body) {
  auto signed_in = api::signed_panel_context();
  if (!signed_in) return fail(std::move(signed_in).error());
  PanelCall call{method, path, body, signed_in->auth_data, {}};
  auto response = send_panel_call(signed_in->context, call);
  if (!response) return fail(transport_error(response.error()).display());
  auto reply = api::read_reply(response->status, response->body);
  if (!reply) return fail(reply.error().display());
  // Checked before a caller sees the reply, so a dead sign-in is not shown as an ordinary refusal.
  // The digest comes from the sign-in this request was sent with, not from a fresh read of the
  // store.
  if (api::ends_session(*reply)) {
    return fail(api::session_failure_text(app::AppError::session_expired(api::sign_in_digest(signed_in->auth_data))));
  }
  return CommerceReply{response->status, std::move(reply->body)};
}

Result<std::string> save_order(const OrderRequest& order) {
  Json body{{"plan_id", order.plan_id}, {"period", order.period}};
  // Without a coupon the key is left out altogether, not sent as null.
  if (order.coupon_code) body["coupon_code"] = *order.coupon_code;
  auto reply = send_commerce_request("POST", "/user/order/save", body);
  if (!reply) return fail(std::move(reply).error());
  const Json* data = accepted_data(*reply);
  // A 2xx answer whose data is not a text holds no trade number and fails like a refusal, with the
  // panel's message or the fallback.
  if (data == nullptr || !data->is_string()) return fail(panel_failure(*reply, "创建订单失败"));
  return data->get<std::string>();
}

Result<api::OrderDetail> get_order_detail(const std::string& trade_no) {
  // The number goes into a query: encoded so that it can add no parameter of its own.
  auto reply = send_commerce_request("GET", "/user/order/detail?trade_no=" + percent_encode(trade_no));
  if (!reply) return fail(std::move(reply).error());
  const Json* data = accepted_data(*reply);
  if (data == nullptr) return fail(panel_failure(*reply, "获取订单详情失败"));
  auto order = api::read_order_detail_inline(*data);
  if (!order) return fail(app::AppError::config_invalid("解析订单详情失败: " + order.error()).display());
  return std::move(order).value();
}

OrderedJson checkout_result_json(const CheckoutResult& result) {
  OrderedJson out = OrderedJson::object();
  out["payment_type"] = or_null(result.payment_type);
  out["data"] = or_null(result.data);
  return out;
}

Result<CheckoutResult> checkout_order(const std::string& trade_no, std::int32_t method) {
  auto reply = send_commerce_request("POST", "/user/order/checkout", Json{{"method", method}, {"trade_no", trade_no}});
  if (!reply) return fail(std::move(reply).error());
  const Json& body = reply->body;
  // The answer's payment address carries the order's session, token and signature in its path and query: the
  // log keeps the type and the address's host, never the body.
  const auto type = int_member(body, "type");
  const std::string type_text = type ? std::to_string(*type) : std::string("none");
  TV_LOG_INFO(kTarget, "[Checkout] Response: status=" + std::to_string(reply->status) + ", type=" + type_text);
  // The status is judged before data, so an error answer that happens to carry data yields no
  // payment link.
  if (!success_status(reply->status)) return fail(panel_failure(*reply, "结算失败"));
  if (const Json* data = data_member(body)) {
    // Type -1 needs data to be present, but its value is not looked at. This must precede the text
    // test, which would turn a text value into a redirect.
    if (type == kPaidFromBalance) return CheckoutResult{};
    if (data->is_string()) {
      CheckoutResult result = checkout_reply(type, data->get<std::string>());
      TV_LOG_INFO(kTarget, "[Checkout] Got direct URL: " + browser::address_for_log(*result.data) + ", payment_type=" +
                               *result.payment_type);
      return result;
    }
    // Only a data value of exactly true counts as paid. Type 2 with false passes this line, is a
    // known type below and ends as a failed checkout, whereas type 7 with true ends as
    // "unsupported".
    if (type == kCharged && *data == true) return CheckoutResult{"charged", std::nullopt};
    // Not a refusal: the panel offers a way of paying this client cannot carry out, and nothing was charged.
    if (type && !known_type(*type)) {
      TV_LOG_WARN(kTarget, "[Checkout] Unsupported payment type: " + std::to_string(*type));
      return CheckoutResult{"unsupported", std::nullopt};
    }
  }
  TV_LOG_INFO(kTarget, "[Checkout] Top level: type=" + type_text + ", data=none");
  return fail(panel_failure(*reply, "结算失败"));
}

Result<void> cancel_order(const std::string& trade_no) {
  auto reply = send_commerce_request("POST", "/user/order/cancel", Json{{"trade_no", trade_no}});
  if (!reply) return fail(std::move(reply).error());
  if (!success_status(reply->status)) return fail(panel_failure(*reply, "取消订单失败"));
  return {};
}

OrderedJson coupon_check_json(const CouponCheckResult& result) {
  OrderedJson out = OrderedJson::object();
  out["valid"] = result.valid;
  out["name"] = or_null(result.name);
  out["type"] = or_null(result.type);
  out["value"] = or_null(result.value);
  out["error"] = or_null(result.error);
  return out;
}

Result<CouponCheckResult> check_coupon(std::int32_t plan_id, const std::string& code) {
  auto reply = send_commerce_request("POST", "/user/coupon/check", Json{{"code", code}, {"plan_id", plan_id}});
  if (!reply) return fail(std::move(reply).error());
  const Json* data = accepted_data(*reply);
  // A refused code is an answer, not a failure: the caller gets valid = false with the refusal
  // text, and a failed Result is left for a request that brought no usable answer.
  if (data == nullptr) {
    return CouponCheckResult{false, std::nullopt, std::nullopt, std::nullopt,
                             refusal_text(reply->status, reply->body, "优惠券无效")};
  }
  return CouponCheckResult{true, text_member(*data, "name"), int_member(*data, "type"), int_member(*data, "value"),
                           std::nullopt};
}

OrderedJson gift_card_json(const GiftCardRedeemResult& result) {
  OrderedJson out = OrderedJson::object();
  out["success"] = result.success;
  out["type"] = or_null(result.type);
  out["value"] = or_null(result.value);
  out["error"] = or_null(result.error);
  return out;
}

Result<GiftCardRedeemResult> redeem_gift_card(const std::string& code) {
  auto reply = send_commerce_request("POST", "/user/redeemgiftcard", Json{{"giftcard", code}});
  if (!reply) return fail(std::move(reply).error());
  const Json* data = accepted_data(*reply);
  // As with coupons, a refusal is returned inside the result. It leaves before the cache is
  // touched, so a rejected code keeps the cached user.
  if (data == nullptr) {
    return GiftCardRedeemResult{false, std::nullopt, std::nullopt, refusal_text(reply->status, reply->body, "兑换失败")};
  }
  GiftCardRedeemResult result{true, int_member(*data, "type"), int_member(*data, "value"), std::nullopt};
  drop_cached(api::CacheKeyKind::UserInfo);
  return result;
}

Result<void> generate_invite_code() {
  auto reply = send_commerce_request("GET", "/user/invite/save");
  if (!reply) return fail(std::move(reply).error());
  if (!success_status(reply->status)) return fail(panel_failure(*reply, "生成邀请码失败"));
  // Reached only after a 2xx status; the invitation data cached earlier does not know the new
  // code.
  drop_cached(api::CacheKeyKind::InviteInfo);
  return {};
}

}  // namespace tv::auth
