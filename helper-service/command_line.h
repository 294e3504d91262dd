// The program's command line: one action per run, chosen by the first argument.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tv::service {

inline constexpr const char* kUsage =
    "Tessavorn Service\n"
    "\n"
    "Usage:\n"
    "  Tessavorn-service              Run as systemd service\n"
    "  Tessavorn-service install      Install service\n"
    "  Tessavorn-service uninstall    Uninstall service\n"
    "  Tessavorn-service status       Query service status\n";

// Whether the service manager started this process (it hands every service an invocation id, and a
// notify socket to Type=notify ones); run from a console, the service actions fail instead.
bool started_by_service_manager();

// Runs the action that `args` (without the program name) choose; returns the exit code.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tv::service
