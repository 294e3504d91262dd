/*
 * Fetches the panel's payment methods through fetch_checked_list, handing it the path, the two
 * failure texts and read_one, which converts one element.
 */
#include "panel/payment_method_list.h"

#include "panel/panel_list.h"

namespace tv::api {
namespace {
Result<PaymentMethod> read_one(const Json& value) { return read_payment_method(value); }
}  // namespace

Result<std::vector<PaymentMethod>> fetch_payment_method_list() {
  return fetch_checked_list<PaymentMethod>("/user/order/getPaymentMethod", "获取支付方式失败", "解析支付方式失败: ",
                                           read_one);
}

}  // namespace tv::api
