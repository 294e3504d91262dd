/*
 * Reads payment methods from parsed JSON or text, turns a list of them back into a JSON array, and
 * fetches the panel's list. Both single-method readers run the same field record through read_one,
 * while the list reader applies that record to each element. Writing goes through
 * payment_methods_to_value first, so the value and the text share one layout.
 */
#include "panel/payment_method.h"

#include <array>

#include "panel/panel_request.h"

namespace tv::api {
namespace {

// Same order as the fields of json_record, because payment_method_field returns the position here:
// "icon" gives 3, "Icon" gives none. The size must match the entries, since a spare slot would be
// an empty view and match an empty key.
constexpr std::array<std::string_view, 8> kKeys = {"id",  "name", "payment", "icon", "handling_fee_percent",
                                                   "handling_fee_fixed", "sort", "enable"};

Status read_one(json::Source& source, PaymentMethod& out) { return read_object(source, out); }

}  // namespace

std::optional<std::size_t> payment_method_field(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return i;
  }
  return std::nullopt;
}

Result<PaymentMethod> read_payment_method(const Json& value) { return read_value_with<PaymentMethod>(value, read_one); }
Result<PaymentMethod> read_payment_method(std::string_view text) {
  return read_text_with<PaymentMethod>(text, read_one);
}

Result<std::vector<PaymentMethod>> read_payment_methods(std::string_view text) {
  return read_text_with<std::vector<PaymentMethod>>(
      text, [](json::Source& s, std::vector<PaymentMethod>& out) { return read_list<PaymentMethod>(s, out); });
}

OrderedJson payment_methods_to_value(const std::vector<PaymentMethod>& methods) {
  OrderedJson out = OrderedJson::array();
  for (const auto& m : methods) {
    // Every key is written even when its optional is empty, so readers of the array see a fixed
    // set of eight.
    out.push_back(OrderedJson{{"id", m.id},
                              {"name", m.name},
                              {"payment", m.payment},
                              {"icon", or_null(m.icon)},
                              {"handling_fee_percent", finite_or_null(m.handling_fee_percent)},
                              {"handling_fee_fixed", or_null(m.handling_fee_fixed)},
                              {"sort", or_null(m.sort)},
                              {"enable", m.enable}});
  }
  return out;
}

Result<std::string> write_payment_method(const std::vector<PaymentMethod>& methods) {
  return dump_strict(payment_methods_to_value(methods));
}

namespace {
Result<PaymentMethod> read_one(const Json& value) { return read_payment_method(value); }
}  // namespace

Result<std::vector<PaymentMethod>> fetch_payment_method_list() {
  return fetch_checked_list<PaymentMethod>("/user/order/getPaymentMethod", "获取支付方式失败", "解析支付方式失败: ",
                                           read_one);
}

}  // namespace tv::api
