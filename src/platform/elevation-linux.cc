#include "platform/elevation.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "utils/files.h"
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
// How long an elevation program that was told to end may take before it is killed.
constexpr std::chrono::seconds kPromptKillAfter{2};

// `timeout` is the relay; coreutils keeps it in the system's own folders, which a changed PATH does not move.
constexpr const char* kRelaySearch = "/usr/bin:/bin";

std::optional<std::string> relay_program() {
  if (auto found = find_in_path("timeout", std::string(kRelaySearch))) return found;
  return find_in_path("timeout");
}

// The relay's own report that it could not run the elevation program (126: found but not runnable, 127: not
// there), which would otherwise read as pkexec's "dismissed" and "not authorised": it names itself first.
std::optional<std::string> relay_failure(const std::string& relay, const std::string& err) {
  const std::string line = err.substr(0, err.find('\n'));
  if (!line.starts_with(relay + ": ")) return std::nullopt;
  return line.substr(relay.size() + 2);
}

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
  ElevatedRun result;
  // Looked up first: the relay would otherwise report a missing program with pkexec's own refusal codes.
  const auto resolved = find_in_path(program);
  if (!resolved) {
    result.declined = true;
    result.unavailable = true;
    result.reason = program + " could not be started: " + os_error_text(ENOENT);
    return result;
  }
  // pkexec is set-user-ID, so the exec drops the parent-death signal it was given. `timeout` (without a
  // limit of its own) keeps it and passes the TERM on: a prompt never outlives the client that asked.
  const auto relay = relay_program();
  if (!relay) {
    result.declined = true;
    result.unavailable = true;
    result.reason = program + " could not be started: timeout: " + os_error_text(ENOENT);
    return result;
  }
  std::vector<std::string> full{*relay, "--kill-after=" + std::to_string(kPromptKillAfter.count()) + "s", "0",
                                *resolved};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<std::string> out_lines, err_lines;
  SpawnOptions options;
  options.die_with_parent = true;
  options.parent_death_signal = SIGTERM;
  options.on_stdout = [&](std::string line) { out_lines.push_back(std::move(line)); };
  options.on_stderr = [&](std::string line) { err_lines.push_back(std::move(line)); };
  auto child = spawn(full, std::move(options));
  if (!child) {
    result.declined = true;
    result.unavailable = true;
    result.reason = program + " could not be started: " + child.error();
    return result;
  }
  auto status = child->wait_for(elevation_timeout());
  if (!status) {
    child->terminate();
    if (!child->wait_for(kPromptKillAfter + std::chrono::seconds(1))) (void)child->kill();
    child->wait();
    child->finish_output(std::chrono::seconds(1));
    result.declined = true;
    result.reason = "elevation prompt timed out";
    return result;
  }
  child->finish_output(std::chrono::seconds(1));
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
  };
  const std::optional<RunOutput> ran = RunOutput{*status, join(out_lines), join(err_lines)};
  result.out = ran->out;
  result.err = ran->err;
  const std::optional<int> code = ran->status.code;
  if (!code) {
    result.declined = true;
    result.reason = "elevation program ended by a signal";
    return result;
  }
  if (*code == kDismissed || *code == kNotAuthorized) {
    if (auto why = relay_failure(*relay, ran->err)) {
      result.declined = true;
      result.unavailable = true;
      result.reason = program + " could not be started: " + *why;
      return result;
    }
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
