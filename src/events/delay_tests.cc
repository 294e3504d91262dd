#include "events/delay_tests.h"

#include <algorithm>
#include <optional>

#include "app/logging.h"
#include "app/reply_text.h"
#include "events/account_info.h"
#include "events/proxy_views.h"
#include "utils/low_priority.h"

namespace tv::events {

namespace {

constexpr const char* kTarget = "tessavorn::commands::proxy";

// The panel's account lines are left out: the node list does not show them, and they never answer.
std::vector<std::string> members_of(const core::ProxiesResponse& proxies, const std::optional<std::string>& group) {
  std::vector<std::string> members;
  if (group) {
    auto it = proxies.proxies.find(*group);
    if (it != proxies.proxies.end() && it->second.all) {
      for (const auto& name : *it->second.all) {
        if (!is_account_info_name(name)) members.push_back(name);
      }
    }
    return members;
  }
  for (const auto& [name, info] : proxies.proxies) {
    if (!is_group_type(info.type) && !is_account_info_name(name)) members.push_back(name);
  }
  return members;
}

// A failed test, whatever the reason, reads as -1.
DelayResult result_of(const std::string& name, const core::AppResult<std::uint32_t>& delay) {
  return {name, delay ? static_cast<std::int32_t>(*delay) : -1};
}

// Runs every test, at most kMaxParallelDelayTests at a time, from this thread: the requests mostly wait on the
// core, so one thread waiting on all of them costs far less than a thread each.
std::vector<DelayResult> run_tests(const core::CoreApi& api, const std::vector<std::string>& members,
                                   const std::string& url, std::uint32_t timeout_ms) {
  auto delays = api.proxy_delays(members, url, timeout_ms, kMaxParallelDelayTests);
  std::vector<DelayResult> results;
  results.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    results.push_back(result_of(members[i], delays[i]));
  }
  return results;
}

}  // namespace

nlohmann::ordered_json delay_result_json(const DelayResult& result) {
  nlohmann::ordered_json out;
  out["name"] = result.name;
  out["delay"] = result.delay;
  return out;
}

// Written straight as text: a report of every node of a large list as a tree is tens of thousands of small
// objects, made and dumped on the way to the page.
nlohmann::ordered_json delay_report_json(const DelayReport& report) {
  app::ReplyWriter out(64 + report.results.size() * 48);
  out.raw("{").key("results", true).raw("[");
  bool first = true;
  for (const auto& r : report.results) {
    out.raw(first ? "{" : ",{").key("name", true).text(r.name).key("delay", false).number(r.delay).raw("}");
    first = false;
  }
  out.raw("]").key("successCount", false).number(report.success_count);
  out.key("failedCount", false).number(report.failed_count).raw("}");
  return app::json_text_value(out.take());
}

DelayResult measure_delay(const core::CoreApi& api, const std::string& name, const std::string& url,
                          std::uint32_t timeout_ms) {
  return result_of(name, api.proxy_delay(name, url, timeout_ms));
}

namespace {

Result<DelayReport, std::string> test_members(const core::CoreApi& api, const std::optional<std::string>& group,
                                              const std::string& url, std::uint32_t timeout_ms) {
  auto proxies = api.fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  const auto members = members_of(*proxies, group);
  TV_LOG_INFO(kTarget, "Testing delay for " + std::to_string(members.size()) + " proxies");

  DelayReport report;
  report.results = run_tests(api, members, url, timeout_ms);
  for (const auto& result : report.results) ++(result.delay > 0 ? report.success_count : report.failed_count);
  std::stable_sort(report.results.begin(), report.results.end(), [](const auto& a, const auto& b) {
    if ((a.delay == -1) != (b.delay == -1)) return b.delay == -1;
    return a.delay != -1 && a.delay < b.delay;
  });
  TV_LOG_INFO(kTarget, "Delay test completed: " + std::to_string(report.success_count) + " success, " +
                           std::to_string(report.failed_count) + " failed");
  return report;
}

}  // namespace

// Every node of a large list keeps a thread busy for a second or more (reading the list, thousands of requests):
// at low priority, so that the window drawing its frames meanwhile comes first.
Result<DelayReport, std::string> test_all_delay(const core::CoreApi& api, const std::optional<std::string>& group,
                                                const std::string& url, std::uint32_t timeout_ms) {
  std::optional<Result<DelayReport, std::string>> report;
  run_at_low_priority([&] { report.emplace(test_members(api, group, url, timeout_ms)); });
  return std::move(*report);
}

}  // namespace tv::events
