/*
 * Checks is_account_info_name against a table of names, each with the expected answer. The true
 * rows have a label, a colon in either width and then an amount, a span of days, a date or an
 * unlimited term; the false rows are node names and near misses.
 */
#include "events/account_info.h"

#include <gtest/gtest.h>

namespace tv::events {
namespace {

// The info flag is the expected answer for the name.
struct NameCase {
  const char* name;
  bool info;
};

TEST(AccountInfo, TellsAccountLinesFromNodeNames) {
  const NameCase cases[] = {
      {"剩余流量：182.09 GB", true},      {"距离下次重置剩余：11 天", true}, {"套餐到期：2025-06-30", true},
      {"Traffic: 12.5GB", true},          {"剩余流量: 1024 MB", true},       {"Expire: 2025/6/30 23:59:59", true},
      {"到期时间：2025.06.30", true},     {"Reset: 3 days", true},           {"剩余流量：0 B", true},
      {"🇬🇧 GB 01", false},                {"香港 01", false},                {"HK: 01", false},
      {"US: 2 Gbps", false},              {"：182.09 GB", false},            {"Speed: 100 Mbps", false},
      {"剩余流量 182.09 GB", false},      {"Tokyo: 2025", false},            {"UK:2025-06-30x", false},
      {"JP: 11 天 IPLC", false},          {"Node 7", false},                 {"", false},
      // The shapes panels give them: used out of total, a closing note, a written date.
      {"已用流量：10.5 GB / 100 GB", true}, {"剩余流量：182.09 GB（每月1日重置）", true},
      {"到期时间：2025年06月30日", true},   {"Used: 1.5GB/200GB", true},       {"Left: 50 GB (resets monthly)", true},
      {"到期：2025年6月30日 23:59", true},  {"到期时间：2025年06月30", true},  {"HK: 1 GB / 2", false},
      {"US: 10 Gbps / 1 Gbps", false},      {"JP（东京）", false},               {"SG: 01 (IPLC)", false},
      {"TW：2025年", false},                {"KR: (10 GB)", false},
      // Traffic used past the plan's allowance, and a plan without an end.
      {"剩余流量：-1.2 GB", true},          {"套餐到期：长期有效", true},        {"Traffic: -512MB", true},
      {"剩余流量：-1.2 GB（每月1日重置）", true}, {"HK: -1", false},              {"US: --1 GB", false},
      {"JP: - 1 GB", false},                {"剩余：-3 天", false},              {"长期有效", false},
      {"香港：长期有效 IPLC", false},        {"SG：长期", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_info_name(c.name), c.info) << c.name;
}

}  // namespace
}  // namespace tv::events
