// The service program's command line on Windows: one action per run, chosen by the first argument.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tv::service {

inline constexpr const char* kUsage =
    "Tessavorn Service\n"
    "\n"
    "Usage:\n"
    "  Tessavorn-service.exe              Run as Windows service\n"
    "  Tessavorn-service.exe install      Install service\n"
    "  Tessavorn-service.exe uninstall    Uninstall service\n"
    "  Tessavorn-service.exe status       Query service status\n";

// Runs the action that `args` (without the program name) choose; returns the exit code.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tv::service
