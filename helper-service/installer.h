// The console actions that manage the service through systemctl: install (write the unit and start
// it), uninstall (stop it and remove the unit) and status (print its state).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "service_settings.h"
#include "utils/result.h"

namespace tv::service {

// What a failed systemctl call reports; the manager's own details are not passed on.
inline constexpr const char* kManagerError = "IO error in systemctl call";

// The ExecStart= value that runs `program` with no arguments, quoted and escaped for systemd.
std::string exec_start_value(std::string_view program);

// The unit file `install` writes for the executable at `program`.
std::string unit_file_text(std::string_view program);

// The state name `status` prints for a unit's ActiveState ("Running", "Stopped", ...).
std::string state_name(std::string_view active_state);

// Each action prints its messages to `out` and returns the failure text on failure.
Status install_service(const Settings& settings, std::ostream& out);
Status uninstall_service(const Settings& settings, std::ostream& out);
Status print_service_status(const Settings& settings, std::ostream& out);

}  // namespace tv::service
