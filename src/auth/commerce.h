// The shop's requests on behalf of the signed-in user: orders (create, show, pay, cancel), coupon checks,
// gift-card redemption and new invitation codes. The panel's refusal of the sign-in ends the session here as
// on every panel request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "panel/order.h"
#include "utils/result.h"

namespace tv::auth {

// Sends one commerce request: the status and the body read as one JSON value. Failures: "未登录", the panel
// context's text, the E4005 record after the session-expiry step (a 401 with a JSON body, or the panel's 403
// for a dead sign-in), or the display text of the E4003 error for no answer or a body that is not JSON.
struct CommerceReply {
  int status = 0;
  nlohmann::json body;
};
Result<CommerceReply> send_commerce_request(const std::string& method, const std::string& path,
                                            const std::optional<nlohmann::json>& body = std::nullopt);

struct OrderRequest {
  std::int32_t plan_id = 0;
  std::string period;
  std::optional<std::string> coupon_code;
};

// The trade number of the new order.
Result<std::string> save_order(const OrderRequest& order);
Result<api::OrderDetail> get_order_detail(const std::string& trade_no);

// payment_type: "redirect", "qrcode" (panel type 0), or none with no data for an order that needs no
// payment (panel type -1); "charged" with no data for a payment the panel took at once (type 2 with data
// true), "unsupported" with no data for a type the client has no way to pay with.
struct CheckoutResult {
  std::optional<std::string> payment_type;
  std::optional<std::string> data;
};
nlohmann::ordered_json checkout_result_json(const CheckoutResult& result);
Result<CheckoutResult> checkout_order(const std::string& trade_no, std::int32_t method);
Result<void> cancel_order(const std::string& trade_no);

struct CouponCheckResult {
  bool valid = false;
  std::optional<std::string> name;
  std::optional<std::int64_t> type;
  std::optional<std::int64_t> value;
  std::optional<std::string> error;
};
nlohmann::ordered_json coupon_check_json(const CouponCheckResult& result);
Result<CouponCheckResult> check_coupon(std::int32_t plan_id, const std::string& code);

struct GiftCardRedeemResult {
  bool success = false;
  std::optional<std::int64_t> type;
  std::optional<std::int64_t> value;
  std::optional<std::string> error;
};
nlohmann::ordered_json gift_card_json(const GiftCardRedeemResult& result);
// A redemption the panel accepts drops the cached user.
Result<GiftCardRedeemResult> redeem_gift_card(const std::string& code);

// A code the panel creates drops the cached invitation data.
Result<void> generate_invite_code();

}  // namespace tv::auth
