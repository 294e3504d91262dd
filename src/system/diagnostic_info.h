// The diagnostic summary: the machine, the client's proxy settings, the client's version and the
// proxy core's version and running time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "system/system_info.h"

namespace tv::system {

struct DiagnosticInfo {
  SystemInfo system;
  ProxyStatus proxy_status;
  std::string app_version;
  std::optional<std::string> core_version;
  std::optional<std::uint64_t> uptime;
};

// Live values: the system facts, the proxy status and the core manager's status.
DiagnosticInfo collect_diagnostic_info();

// {"system","proxyStatus","appVersion","coreVersion","uptime"}; absent values are null.
nlohmann::ordered_json write_diagnostic_info(const DiagnosticInfo& info);

}  // namespace tv::system
