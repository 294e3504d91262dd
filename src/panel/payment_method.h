// PaymentMethod: one way of paying the panel offers, with its handling fees, read leniently and written
// as a JSON array for the cache and the page; and the method list fetched.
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

struct PaymentMethod {
  std::int64_t id = 0;
  std::string name;
  std::string payment;
  std::optional<std::string> icon;
  std::optional<double> handling_fee_percent;
  std::optional<std::int64_t> handling_fee_fixed;
  std::optional<std::int64_t> sort;
  bool enable = false;

  bool operator==(const PaymentMethod&) const = default;
};

inline auto json_record(json::RecordTag<PaymentMethod>) {
  using json::field;
  using P = PaymentMethod;
  return json::record<P>("PaymentMethod", field("id", &P::id, read_lenient_int), field("name", &P::name),
                         field("payment", &P::payment), field("icon", &P::icon),
                         field("handling_fee_percent", &P::handling_fee_percent, read_lenient_opt_float),
                         field("handling_fee_fixed", &P::handling_fee_fixed, read_lenient_opt_money),
                         field("sort", &P::sort, read_lenient_opt_int),
                         field("enable", &P::enable, read_lenient_bool).or_default());
}

// The field index a JSON key names (exact match), or none.
std::optional<std::size_t> payment_method_field(std::string_view key);

Result<PaymentMethod> read_payment_method(const Json& value);
Result<PaymentMethod> read_payment_method(std::string_view text);
// The list as the cache stores it.
Result<std::vector<PaymentMethod>> read_payment_methods(std::string_view text);

OrderedJson payment_methods_to_value(const std::vector<PaymentMethod>& methods);
Result<std::string> write_payment_method(const std::vector<PaymentMethod>& methods);

// The panel's payment methods: GET /user/order/getPaymentMethod with the stored sign-in, in the panel's order;
// failures as fetch_plan_list's.
Result<std::vector<PaymentMethod>> fetch_payment_method_list();

}  // namespace tv::api
