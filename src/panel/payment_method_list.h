// The panel's payment methods: GET /user/order/getPaymentMethod with the stored sign-in.
#pragma once

#include <vector>

#include "panel/payment_method.h"
#include "utils/result.h"

namespace tv::api {

// The methods in the panel's order; failures as fetch_plan_list's.
Result<std::vector<PaymentMethod>> fetch_payment_method_list();

}  // namespace tv::api
