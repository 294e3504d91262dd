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
  std::vector<std::string> full{elevation_program()};
  full.insert(full.end(), argv.begin(), argv.end());
  ElevatedRun result;
  auto ran = run(full, elevation_timeout());
  if (!ran) {
    result.declined = true;
    result.reason = ran.error() == "timed out" ? "elevation prompt timed out"
                                               : "elevation program could not be started: " + ran.error();
    return result;
  }
  result.out = ran->out;
  result.err = ran->err;
  const std::optional<int> code = ran->status.code;
  if (!code || *code == kDismissed || *code == kNotAuthorized) {
    result.declined = true;
    result.reason = code ? "elevation request cancelled (exit code " + std::to_string(*code) + ")"
                         : "elevation program ended by a signal";
    return result;
  }
  result.code = *code;
  return result;
}

}  // namespace tv::platform
