#include "events/delay_tests.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/logging.h"
#include "events/proxy_views.h"

namespace tv::events {

namespace {

constexpr const char* kTarget = "tessavorn::commands::proxy";

std::vector<std::string> members_of(const core::ProxiesResponse& proxies, const std::optional<std::string>& group) {
  std::vector<std::string> members;
  if (group) {
    auto it = proxies.proxies.find(*group);
    if (it != proxies.proxies.end() && it->second.all) members = *it->second.all;
    return members;
  }
  for (const auto& [name, info] : proxies.proxies) {
    if (!is_group_type(info.type)) members.push_back(name);
  }
  return members;
}

// Runs every test, at most kMaxParallelDelayTests at a time; a test that throws leaves no result.
std::vector<std::optional<DelayResult>> run_tests(const core::CoreApi& api, const std::vector<std::string>& members,
                                                  const std::string& url, std::uint32_t timeout_ms) {
  std::vector<std::optional<DelayResult>> results(members.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < members.size(); i = next++) {
      try {
        results[i] = measure_delay(api, members[i], url, timeout_ms);
      } catch (const std::exception&) {
        // its member is left out of the report
      }
    }
  };
  std::vector<std::jthread> workers;
  const auto count = std::min(members.size(), kMaxParallelDelayTests);
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  return results;  // the workers join here, before the results are handed back
}

}  // namespace

nlohmann::ordered_json delay_result_json(const DelayResult& result) {
  nlohmann::ordered_json out;
  out["name"] = result.name;
  out["delay"] = result.delay;
  return out;
}

nlohmann::ordered_json delay_report_json(const DelayReport& report) {
  nlohmann::ordered_json out;
  out["results"] = nlohmann::ordered_json::array();
  for (const auto& r : report.results) out["results"].push_back(delay_result_json(r));
  out["successCount"] = report.success_count;
  out["failedCount"] = report.failed_count;
  return out;
}

DelayResult measure_delay(const core::CoreApi& api, const std::string& name, const std::string& url,
                          std::uint32_t timeout_ms) {
  auto delay = api.proxy_delay(name, url, timeout_ms);
  return {name, delay ? static_cast<std::int32_t>(*delay) : -1};
}

Result<DelayReport, std::string> test_all_delay(const core::CoreApi& api, const std::optional<std::string>& group,
                                                const std::string& url, std::uint32_t timeout_ms) {
  auto proxies = api.fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  const auto members = members_of(*proxies, group);
  TV_LOG_INFO(kTarget, "Testing delay for " + std::to_string(members.size()) + " proxies");

  DelayReport report;
  for (auto& result : run_tests(api, members, url, timeout_ms)) {
    if (!result) continue;
    ++(result->delay > 0 ? report.success_count : report.failed_count);
    report.results.push_back(std::move(*result));
  }
  std::stable_sort(report.results.begin(), report.results.end(), [](const auto& a, const auto& b) {
    if ((a.delay == -1) != (b.delay == -1)) return b.delay == -1;
    return a.delay != -1 && a.delay < b.delay;
  });
  TV_LOG_INFO(kTarget, "Delay test completed: " + std::to_string(report.success_count) + " success, " +
                           std::to_string(report.failed_count) + " failed");
  return report;
}

}  // namespace tv::events
