// Panels list the account's state (traffic left, days to the reset, the plan's end) as entries of the
// proxies list; this tells such an entry from a node by its name.
#pragma once

#include <string_view>

namespace tv::events {

// A label ending in "：" or ":" followed by an amount of traffic ("182.09 GB", below zero too: "-1.2 GB"), used
// traffic out of the plan's ("10.5 GB / 100 GB"), a count of days ("11 天"), a date ("2025-06-30",
// "2025年06月30日", a time may follow) or no end ("长期有效"), maybe with a closing note in brackets:
// "剩余流量：182.09 GB（每月1日重置）", "套餐到期：2025-06-30", "套餐到期：长期有效".
bool is_account_info_name(std::string_view name);

}  // namespace tv::events
