#include "platform/elevation.h"

#include <unistd.h>

#include <cstdlib>

#include "utils/process.h"

namespace tv::platform {

namespace {

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// pkexec: 126 when the user dismissed the dialog, 127 when not authorised or no agent could ask.
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

}  // namespace

std::string_view elevation_level_text(ElevationLevel level) {
  switch (level) {
    case ElevationLevel::Elevated: return "Elevated";
    case ElevationLevel::HighIntegrityAdmin: return "HighIntegrityAdmin";
    case ElevationLevel::NotPrivileged: break;
  }
  return "NotPrivileged";
}

Result<ElevationLevel> elevation_level() {
  if (env_text(kElevationLevelVariable) == "unprivileged") return ElevationLevel::NotPrivileged;
  return ::geteuid() == 0 ? ElevationLevel::Elevated : ElevationLevel::NotPrivileged;
}

bool is_process_elevated() {
  auto level = elevation_level();
  return level && *level != ElevationLevel::NotPrivileged;
}

std::string elevation_program() {
  std::string program = env_text(kElevationProgramVariable);
  return program.empty() ? "pkexec" : program;
}

std::chrono::milliseconds elevation_timeout() {
  const std::string text = env_text(kElevationTimeoutVariable);
  char* end = nullptr;
  const long long ms = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
  if (ms > 0 && end != nullptr && *end == '\0') return std::chrono::milliseconds(ms);
  return std::chrono::minutes(2);
}

ElevatedRun run_elevated(const std::vector<std::string>& argv) {
  const std::string program = elevation_program();
  std::vector<std::string> full{program};
  full.insert(full.end(), argv.begin(), argv.end());
  ElevatedRun result;
  auto ran = run(full, elevation_timeout());
  if (!ran) {
    result.declined = true;
    if (ran.error() == "timed out") {
      result.reason = "elevation prompt timed out";
    } else {
      result.unavailable = true;
      result.reason = program + " could not be started: " + ran.error();
    }
    return result;
  }
  result.out = ran->out;
  result.err = ran->err;
  const std::optional<int> code = ran->status.code;
  if (!code) {
    result.declined = true;
    result.reason = "elevation program ended by a signal";
    return result;
  }
  if (*code == kDismissed) {
    result.declined = true;
    result.dismissed = true;
    result.reason = kDismissedReason;
    return result;
  }
  if (*code == kNotAuthorized) {
    // Not a cancel: no agent could ask, or the user may not do this. pkexec says which.
    result.declined = true;
    result.reason = "elevation refused (exit code " + std::to_string(*code) + ")";
    const auto first = ran->err.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      result.reason += ": " + ran->err.substr(first, ran->err.find_last_not_of(" \t\r\n") - first + 1);
    }
    return result;
  }
  result.code = *code;
  return result;
}

}  // namespace tv::platform
