// The helper service as the client manages it: finding its program, installing and removing it (the
// program's own install/uninstall), starting and stopping it through the service manager, and its state.
// Work that needs root runs directly for a root client and through the elevation program otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/test_switches.h"
#include "utils/result.h"

namespace tv::system {

inline constexpr const char* kServiceName = "Tessavorn_service";
inline constexpr const char* kServiceUnit = "Tessavorn_service.service";
inline constexpr const char* kServiceProgram = "Tessavorn-service";
inline constexpr const char* kServiceSubfolder = "sidecar";
// The service manager program (default "systemctl", searched in PATH); shared with the helper.
inline constexpr const char* kSystemctlVariable = app::kSystemctlVariable;

enum class ServiceState { NotInstalled, Stopped, Running, Starting };

std::string_view service_state_text(ServiceState state);
// {"installed","running","status"} in that order.
nlohmann::ordered_json service_status_json(ServiceState state);

// The service manager's unit properties read into a state: a unit that is not loaded is NotInstalled.
ServiceState state_from_properties(std::string_view show_output);

// <client folder>/Tessavorn-service, else <client folder>/sidecar/Tessavorn-service.
std::optional<std::filesystem::path> find_service_executable();

// Each returns success or its failure text; none waits for the service to reach its new state.
Status install_service();
// Whether an install_service failure is the user dismissing the elevation prompt (and nothing else:
// a missing elevation program or helper, a refusal or a prompt left open are failures of their own).
bool install_dismissed(std::string_view failure);
Status uninstall_service();
Status start_service();
Status stop_service();

// Never fails: a manager that cannot be asked counts as NotInstalled.
ServiceState query_service_state();

}  // namespace tv::system
