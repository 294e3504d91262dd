// The fastest node as the core sees it: the current member of its first latency-test group.
#pragma once

#include <nlohmann/json.hpp>

#include "core/core_api.h"

namespace tv::core {

// {"name","delay","group"} from the proxies map, or null when the core is not running or no url-test group
// has a current member.
nlohmann::ordered_json fastest_node_from(const ProxiesResponse& proxies);

// null when nothing runs; else one GET /proxies; its failure is the display text.
Result<nlohmann::ordered_json> get_fastest_node();

}  // namespace tv::core
