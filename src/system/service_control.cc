/*
 * Drives the helper service through two outside programs: the helper's own executable for install
 * and uninstall, and systemctl for start, stop and state queries. The four changing calls read the
 * privilege level first, then run the command directly or through platform::run_elevated, and turn
 * the outcome into a Status whose text names the step that failed. Querying needs no elevation and
 * folds its own failures into NotInstalled. Nothing is cached here, so a caller that wants the new
 * state after a change has to query again.
 */
#include "system/service_control.h"

#include <chrono>
#include <cstdlib>

#include "app/logging.h"
#include "app/test_switches.h"
#include "core/core_binary.h"
#include "platform/elevation.h"
#include "utils/process.h"
#include "utils/utf8.h"

namespace tv::system {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTarget = "tessavorn::system::service";
// The helper's own install waits for the service manager to start it.
constexpr auto kProgramTimeout = 120s;
// Limits only the direct systemctl run; the elevated branch passes no time limit from here.
constexpr auto kManagerTimeout = 60s;
constexpr auto kQueryTimeout = 10s;

std::string systemctl_program() {
  return app::test_switch(kSystemctlVariable).value_or("systemctl");
}

// Text that is all blanks has to return early: substr with npos as its start would throw. For "
// ok\n", first is 2 and the last non-blank is 3, so the length is 3 - 2 + 1 = 2.
std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// False means either "already privileged" or "level unknown", so the result alone is not enough:
// the caller has to check that `failure` is still empty before acting on it, as run_manager does.
bool not_privileged(std::string& failure) {
  auto level = platform::elevation_level();
  if (!level) {
    failure = "Failed to get privilege level: " + level.error();
    return false;
  }
  return *level == platform::ElevationLevel::NotPrivileged;
}

// install / uninstall: the helper program with one word.
Status run_program(const char* word, const char* verb, const char* noun) {
  // The program is looked up before the privilege level, so a missing helper fails without any
  // elevation prompt.
  auto program = find_service_executable();
  if (!program) return fail(std::string("Service executable not found"));
  const std::string path = program->string();
  const bool install = std::string_view(word) == "install";
  TV_LOG_INFO(kTarget, std::string(install ? "Installing" : "Uninstalling") + " service from: " + path);
  std::string failure;
  auto level = platform::elevation_level();
  if (!level) return fail("Failed to get privilege level: " + level.error());
  if (install) {
    TV_LOG_INFO(kTarget, "Current privilege level: " + std::string(platform::elevation_level_text(*level)));
  }
  int code = 0;
  if (*level == platform::ElevationLevel::NotPrivileged) {
    TV_LOG_INFO(kTarget, std::string("Running ") + noun + " with elevation (pkexec)...");
    auto ran = platform::run_elevated({path, word});
    if (ran.unavailable) return fail(std::string("Failed to run ") + noun + ": " + ran.reason);
    // install_dismissed compares against this exact wording with verb "install". Changing it here
    // without changing it there would make a dismissed prompt look like an ordinary failure.
    if (ran.declined) return fail(std::string("Failed to ") + verb + " service: " + ran.reason);
    code = ran.code;
  } else {
    TV_LOG_INFO(kTarget, std::string("Running ") + noun + " directly (already elevated)...");
    auto ran = run({path, word}, kProgramTimeout);
    if (!ran) return fail(std::string("Failed to run ") + noun + ": " + ran.error());
    // A run that ended without an exit code becomes -1, so it takes the failure path below and
    // reads "exit code: Some(-1)".
    code = ran->status.code.value_or(-1);
  }
  if (code != 0) {
    return fail(std::string("Failed to ") + verb + " service with exit code: Some(" + std::to_string(code) + ")");
  }
  TV_LOG_INFO(kTarget, std::string("Service ") + (install ? "installed" : "uninstalled") + " successfully");
  return {};
}

// start / stop through the service manager.
Status run_manager(const char* action) {
  const bool start = std::string_view(action) == "start";
  std::string failure;
  const bool elevate = not_privileged(failure);
  // Has to come before `elevate` is used, because an unreadable level also leaves it false and
  // would otherwise run the command directly.
  if (!failure.empty()) return fail(failure);
  const std::vector<std::string> argv{systemctl_program(), action, kServiceUnit};
  // Stays optional, unlike in run_program: an empty code never equals 0, so a direct run without
  // an exit code falls through to the failure at the end.
  std::optional<int> code;
  std::string out;
  std::string err;
  if (elevate) {
    TV_LOG_INFO(kTarget, std::string("Running systemctl ") + action + " with elevation...");
    auto ran = platform::run_elevated(argv);
    if (ran.unavailable) {
      return fail(std::string(start ? "Failed to execute systemctl start: " : "Failed to stop service: ") + ran.reason);
    }
    if (ran.declined) return fail(std::string("Failed to ") + action + " service: " + ran.reason);
    code = ran.code;
    out = utf8::lossy(ran.out);
    err = utf8::lossy(ran.err);
  } else {
    if (start) TV_LOG_INFO(kTarget, "Running systemctl start directly (already elevated)...");
    auto ran = run(argv, kManagerTimeout);
    if (!ran) {
      return fail(std::string(start ? "Failed to execute systemctl start: " : "Failed to stop service: ") + ran.error());
    }
    code = ran->status.code;
    out = utf8::lossy(ran->out);
    err = utf8::lossy(ran->err);
  }
  if (start) {
    TV_LOG_INFO(kTarget, "systemctl start exit code: Some(" + (code ? std::to_string(*code) : std::string("-1")) + ")");
    if (!out.empty()) TV_LOG_INFO(kTarget, "systemctl start stdout: " + trim(out));
    if (!err.empty()) TV_LOG_INFO(kTarget, "systemctl start stderr: " + trim(err));
  }
  if (code == 0) {
    TV_LOG_INFO(kTarget, start ? "Service started successfully" : "Service stopped successfully");
    return {};
  }
  // Carries both output streams untrimmed, so the text can end in a newline and has only the
  // joining space when systemctl printed nothing.
  return fail(std::string(start ? "Failed to start service: " : "Failed to stop service: ") + out + " " + err);
}

}  // namespace

// NotInstalled leaves the switch and shares the final return with any value outside the enum. With
// no default label, compilers can warn when a new state is not handled.
std::string_view service_state_text(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "Stopped";
    case ServiceState::Running: return "Running";
    case ServiceState::Starting: return "Starting";
    case ServiceState::NotInstalled: break;
  }
  return "NotInstalled";
}

// Starting counts as installed but not yet running: {"installed": true, "running": false,
// "status": "Starting"}.
nlohmann::ordered_json service_status_json(ServiceState state) {
  nlohmann::ordered_json out;
  out["installed"] = state != ServiceState::NotInstalled;
  out["running"] = state == ServiceState::Running;
  out["status"] = std::string(service_state_text(state));
  return out;
}

// Takes the properties in either order and ignores other lines.
// "LoadState=loaded\nActiveState=activating\n" gives Starting; the same ActiveState with
// "LoadState=not-found" gives NotInstalled, since the load state is checked first.
ServiceState state_from_properties(std::string_view show_output) {
  bool loaded = false;
  std::string active;
  while (!show_output.empty()) {
    const auto end = std::min(show_output.find('\n'), show_output.size());
    const std::string_view line = show_output.substr(0, end);
    // The min keeps a last line without a newline from removing more than is left, which would be
    // undefined for a string_view.
    show_output.remove_prefix(std::min(end + 1, show_output.size()));
    if (line == "LoadState=loaded") loaded = true;
    // 12 is the length of "ActiveState=".
    if (line.starts_with("ActiveState=")) active = trim(line.substr(12));
  }
  if (!loaded) return ServiceState::NotInstalled;
  if (active == "active" || active == "reloading") return ServiceState::Running;
  if (active == "activating") return ServiceState::Starting;
  // Every other active state of a loaded unit ends here, such as "inactive", "failed" and
  // "deactivating", and so does a missing ActiveState line.
  return ServiceState::Stopped;
}

std::optional<fs::path> find_service_executable() {
  auto dir = core::client_dir();
  if (!dir) return std::nullopt;
  std::error_code error;
  for (const fs::path& candidate : {*dir / kServiceProgram, *dir / kServiceSubfolder / kServiceProgram}) {
    // The error_code overload does not throw, so a path that cannot be examined counts as absent
    // and the search moves on to the subfolder.
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

Status install_service() { return run_program("install", "install", "installer"); }

// Only a declined elevation whose reason is kDismissedReason gives this whole string. A missing
// elevation program reads "Failed to run installer: ..." and a failed helper "... with exit code:
// ...", so neither matches.
bool install_dismissed(std::string_view failure) {
  return failure == std::string("Failed to install service: ") + platform::kDismissedReason;
}

Status uninstall_service() { return run_program("uninstall", "uninstall", "uninstaller"); }

Status start_service() {
  TV_LOG_INFO(kTarget, std::string("Starting service '") + kServiceName + "' via systemctl...");
  return run_manager("start");
}

Status stop_service() {
  TV_LOG_INFO(kTarget, std::string("Stopping service '") + kServiceName + "'...");
  return run_manager("stop");
}

// systemctl show can succeed for an unknown unit, so exit code 0 does not prove the service is
// installed; the LoadState line settles that.
ServiceState query_service_state() {
  auto ran = run({systemctl_program(), "show", kServiceUnit, "--property=LoadState,ActiveState"}, kQueryTimeout);
  if (!ran || !ran->status.success()) return ServiceState::NotInstalled;
  return state_from_properties(utf8::lossy(ran->out));
}

}  // namespace tv::system
