/*
 * Installs, removes and reports a systemd unit by running systemctl as a child process and judging
 * its exit status and output. Each action first asks the manager for the unit's state and picks
 * its branch from the answer; nothing is remembered between calls. A new unit has its file
 * written, then the manager reloaded, then the service started; removal stops the service, deletes
 * the file and reloads. Progress goes to the given stream, failures come back as text.
 */
#include "installer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "utils/files.h"
#include "utils/process.h"

namespace tv::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A start waits for the service's readiness report, a stop for its orderly end.
constexpr auto kQueryTimeout = 10s;
constexpr auto kActionTimeout = 60s;
constexpr auto kStopSettle = 1s;

// The defaults stand when the output lacks a line: not loaded, and an empty `active` that counts
// as neither running nor stopped.
struct UnitState {
  bool loaded = false;
  std::string active;
};

Status systemctl(const Settings& settings, std::vector<std::string> args, std::chrono::milliseconds timeout) {
  args.insert(args.begin(), settings.systemctl);
  auto ran = run(args, timeout);
  if (!ran || !ran->status.success()) return fail(kManagerError);
  return {};
}

// A unit the manager does not know is no failure here: `show` still succeeds and reports another
// LoadState, so `loaded` stays false.
Result<UnitState> query_unit(const Settings& settings) {
  auto ran = run({settings.systemctl, "show", kUnitName, "--property=LoadState,ActiveState"}, kQueryTimeout);
  if (!ran || !ran->status.success()) return fail(kManagerError);
  UnitState state;
  std::string_view rest = ran->out;
  while (!rest.empty()) {
    // A last line without a newline is taken whole: for "ActiveState=active", find gives npos,
    // `end` becomes 18, and the clamp below removes 18 rather than 19 characters, which ends the
    // loop.
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line == "LoadState=loaded") state.loaded = true;
    if (line.starts_with("ActiveState=")) state.active = line.substr(12);
  }
  return state;
}

// These two tests leave a gap: "activating" and "deactivating" satisfy neither, so callers must
// handle a unit in transition separately.
bool is_running(const UnitState& state) { return state.active == "active" || state.active == "reloading"; }
bool is_stopped(const UnitState& state) { return state.active == "inactive" || state.active == "failed"; }

fs::path unit_path(const Settings& settings) { return fs::path(settings.unit_dir) / kUnitName; }

Result<std::string> own_executable() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return fail(os_error_text(errno));
  return std::string(resolved);
}

// Starts the unit as it is on disk, without rewriting its file, so ExecStart keeps the path from
// the earlier install. The state is asked again, so a unit that came up since the caller's query
// counts as success.
Status start_existing(const Settings& settings, std::ostream& out) {
  auto state = query_unit(settings);
  if (!state) return fail("Failed to query service status: " + state.error());
  if (is_running(*state)) {
    out << "Service is already running\n";
    return {};
  }
  if (auto started = systemctl(settings, {"start", kUnitName}, kActionTimeout); !started) {
    return fail("Failed to start service: " + started.error());
  }
  out << "Service started successfully\n";
  return {};
}

Status create_and_start(const Settings& settings, std::ostream& out) {
  auto program = own_executable();
  if (!program) return fail("Failed to get current exe path: " + program.error());
  if (auto written = write_file_atomic(unit_path(settings), unit_file_text(*program), 0644); !written) {
    return fail(std::string("Failed to create service: ") + kManagerError);
  }
  // The manager must reread its unit files before the start, or it could act on what it had loaded
  // earlier.
  if (auto reloaded = systemctl(settings, {"daemon-reload"}, kActionTimeout); !reloaded) {
    return fail("Failed to create service: " + reloaded.error());
  }
  if (auto started = systemctl(settings, {"start", kUnitName}, kActionTimeout); !started) {
    return fail("Failed to start service: " + started.error());
  }
  out << "Service installed and started successfully\n";
  return {};
}

// Backslashes and double quotes need no care when `quoted` is false, because exec_start_value
// quotes any path containing them. The unsigned cast keeps UTF-8 bytes above 0x7F from passing as
// control characters.
void append_escaped(std::string& out, char c, bool quoted) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '%' || c == '$') {
    out.append(2, c);  // specifier and variable markers stand for themselves when doubled
  } else if (quoted && (c == '\\' || c == '"')) {
    out.push_back('\\');
    out.push_back(c);
  } else if (quoted && (byte < 0x20 || byte == 0x7F)) {
    // Room for a backslash, "x", two digits and the terminator: a tab becomes \x09.
    char hex[5];
    std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
    out.append(hex);
  } else {
    out.push_back(c);
  }
}

}  // namespace

// Quotes only when needed: /opt/a%b becomes /opt/a%%b, while /opt/a b becomes "/opt/a b". An empty
// path gives a pair of quotes.
std::string exec_start_value(std::string_view program) {
  const bool quote = program.empty() || program.find_first_of(" \t\n\v\f\r\"'\\") != std::string_view::npos ||
                     std::any_of(program.begin(), program.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                     });
  std::string out = quote ? "\"" : "";
  for (char c : program) append_escaped(out, c, quote);
  if (quote) out.push_back('"');
  return out;
}

// With Type=notify, systemctl start returns only once the service reports readiness. There is no
// [Install] section, so the unit is started on request, not enabled for boot.
std::string unit_file_text(std::string_view program) {
  return "# Tessavorn Service\n"
         "[Unit]\n"
         "Description=Tessavorn TUN mode helper service\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + exec_start_value(program) + "\n";
}

std::string state_name(std::string_view active_state) {
  if (active_state == "active" || active_state == "reloading") return "Running";
  if (active_state == "activating") return "Starting";
  if (active_state == "deactivating") return "Stopping";
  return "Stopped";
}

Status install_service(const Settings& settings, std::ostream& out) {
  auto state = query_unit(settings);
  if (!state) return fail("Failed to connect to service manager: " + state.error());
  if (state->loaded && is_running(*state)) return fail("Service is already running");
  if (state->loaded && is_stopped(*state)) {
    out << "Service already exists, starting...\n";
    return start_existing(settings, out);
  }
  // Loaded but in transition, such as "activating": refused rather than overwriting the unit's
  // file.
  if (state->loaded) return fail(std::string("Failed to create service: ") + kManagerError);
  return create_and_start(settings, out);
}

Status uninstall_service(const Settings& settings, std::ostream& out) {
  auto state = query_unit(settings);
  if (!state) return fail("Failed to connect to service manager: " + state.error());
  if (!state->loaded) return fail(std::string("Failed to open service: ") + kManagerError);
  // Also true for a unit still starting, so that one is stopped before its file goes.
  if (!is_stopped(*state)) {
    if (auto stopped = systemctl(settings, {"stop", kUnitName}, kActionTimeout); !stopped) {
      return fail("Failed to stop service: " + stopped.error());
    }
    std::this_thread::sleep_for(kStopSettle);
  }
  std::error_code removed;
  // remove returns false without an error when no file is there, so both results are tested; a
  // unit loaded from another folder fails here.
  if (!fs::remove(unit_path(settings), removed) || removed) {
    return fail(std::string("Failed to delete service: ") + kManagerError);
  }
  if (auto reloaded = systemctl(settings, {"daemon-reload"}, kActionTimeout); !reloaded) {
    return fail("Failed to delete service: " + reloaded.error());
  }
  out << "Service uninstalled successfully\n";
  return {};
}

Status print_service_status(const Settings& settings, std::ostream& out) {
  auto state = query_unit(settings);
  if (!state) return fail("Failed to connect to service manager: " + state.error());
  // `loaded` is tested first because an unknown unit reports itself "inactive", which would print
  // as "Stopped".
  out << (state->loaded ? state_name(state->active) : "NotInstalled") << "\n";
  return {};
}

}  // namespace tv::service
