// Panels list the account's state (traffic left, days to the reset, the plan's end) as entries of the
// proxies list; this tells such an entry from a node by its name.
#pragma once

#include <string_view>

namespace tv::events {

// A label ending in "：" or ":" followed by an amount of traffic ("182.09 GB"), a count of days ("11 天")
// or a date ("2025-06-30", a time may follow): "剩余流量：182.09 GB", "套餐到期：2025-06-30".
bool is_account_info_name(std::string_view name);

}  // namespace tv::events
