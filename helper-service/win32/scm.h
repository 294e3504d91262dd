// The console actions that manage the service through the Service Control Manager: install (register and
// start), uninstall (stop and delete) and status (print its state).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace tv::service {

inline constexpr const char* kServiceName = "Tessavorn_service";
inline constexpr const char* kDisplayName = "Tessavorn Service";
inline constexpr const char* kDescription = "Tessavorn TUN mode helper service";
// What a failed Service Control Manager call reports; the system's own code and message are not shown.
inline constexpr const char* kManagerError = "IO error in winapi call";

// The registered binary path for the program at `program`: quoted by the command-line rules when needed.
std::string binary_path_value(std::string_view program);

// The name `status` prints for a service state (SERVICE_STOPPED and so on).
std::string state_name(unsigned long state);

Status install_service(std::ostream& out);
Status uninstall_service(std::ostream& out);
Status print_service_status(std::ostream& out);

}  // namespace tv::service
