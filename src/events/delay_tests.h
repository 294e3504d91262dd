// Delay tests through the core's controller: one proxy, or every member of a group (or every node) at
// once, many in parallel, each bounded by its own time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_api.h"
#include "utils/result.h"

namespace tv::events {

inline constexpr std::uint32_t kDefaultDelayTimeoutMs = 5000;
inline constexpr const char* kDefaultProbeUrl = "http://www.gstatic.com/generate_204";
// How many tests of one group run at the same time; large enough that a group of a few hundred nodes
// takes about as long as its slowest node.
inline constexpr std::size_t kMaxParallelDelayTests = 512;

struct DelayResult {
  std::string name;
  std::int32_t delay = -1;  // milliseconds; -1 when the test failed

  bool operator==(const DelayResult&) const = default;
};

struct DelayReport {
  std::vector<DelayResult> results;  // fastest first, failed (-1) last
  std::uint32_t success_count = 0;   // delay > 0
  std::uint32_t failed_count = 0;    // delay <= 0
};

// {"name","delay"}.
nlohmann::ordered_json delay_result_json(const DelayResult& result);
// {"results":[...],"successCount","failedCount"}, as a reply's JSON text (app::json_text_of reads it).
nlohmann::ordered_json delay_report_json(const DelayReport& report);

// One test; any failure is a delay of -1.
DelayResult measure_delay(const core::CoreApi& api, const std::string& name, const std::string& url,
                          std::uint32_t timeout_ms);

// Tests the members of `group` (its `all` list, as listed), or every entry that is not a group when no
// group is given. Fails only when the proxy list cannot be read.
Result<DelayReport, std::string> test_all_delay(const core::CoreApi& api, const std::optional<std::string>& group,
                                                const std::string& url, std::uint32_t timeout_ms);

}  // namespace tv::events
