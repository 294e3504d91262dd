#include "core/fastest_node.h"

#include <algorithm>
#include <cctype>

#include "core/core_manager.h"

namespace tv::core {

namespace {

bool is_latency_group(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "url-test" || type == "urltest";
}

nlohmann::ordered_json last_delay(const std::vector<DelayHistory>& history) {
  if (history.empty()) return nullptr;
  return history.back().delay;
}

}  // namespace

nlohmann::ordered_json fastest_node_from(const ProxiesResponse& proxies) {
  // Name order: the first qualifying group by name is the one reported.
  for (const auto& [group_name, group] : proxies.proxies) {
    if (!is_latency_group(group.type) || !group.now) continue;
    auto member = proxies.proxies.find(*group.now);
    nlohmann::ordered_json out;
    out["name"] = *group.now;
    out["delay"] = last_delay(member != proxies.proxies.end() ? member->second.history : group.history);
    out["group"] = group_name;
    return out;
  }
  return nullptr;
}

Result<nlohmann::ordered_json> get_fastest_node() {
  CoreManager& manager = core_manager();
  if (!manager.status().running) return nlohmann::ordered_json(nullptr);
  auto proxies = manager.api_client().fetch_proxies();
  if (!proxies) return fail(proxies.error().display());
  return fastest_node_from(*proxies);
}

}  // namespace tv::core
