/*
 * Gathers the diagnostic summary from live sources and maps it to JSON. The collecting step does
 * the lookups; the writing step works from the filled struct alone.
 */
#include "system/diagnostic_info.h"

#include "app/app_context.h"
#include "core/core_manager.h"

namespace tv::system {

DiagnosticInfo collect_diagnostic_info() {
  DiagnosticInfo info;
  info.system = collect_system_info();
  info.proxy_status = collect_proxy_status();
  // One status call supplies both the core version and the uptime below.
  const core::CoreStatus core = core::core_manager().status();
  info.app_version = std::string(app::kAppVersion);
  info.core_version = core.version;
  info.uptime = core.uptime;
  return info;
}

nlohmann::ordered_json write_diagnostic_info(const DiagnosticInfo& info) {
  // An ordered object keeps insertion order, so the assignments below fix the key order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["system"] = write_system_info(info.system);
  out["proxyStatus"] = write_proxy_status(info.proxy_status);
  out["appVersion"] = info.app_version;
  out["coreVersion"] = info.core_version ? nlohmann::ordered_json(*info.core_version) : nullptr;
  out["uptime"] = info.uptime ? nlohmann::ordered_json(*info.uptime) : nullptr;
  return out;
}

}  // namespace tv::system
