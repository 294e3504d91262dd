// The core commands' sequences: start, stop and restart with the connected flag and the status
// announcement, what follows a core's end (the desktop put back, the stored TUN switch, the page told), the
// rewrite of runtime.yaml for the core that runs, the liveness and version probes, configuration reloads and
// the controller readiness wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "config/custom_rules.h"
#include "core/core_manager.h"

namespace tv::core {

// What the sequences tell the rest of the client; the commands fill these in, tests record them.
struct CoreHooks {
  // Announces the core's running state to the page ("core-status-change").
  std::function<void(bool running)> announce;
  // Points the background emitters at a controller; interval nullopt keeps theirs.
  std::function<void(const std::string& base_url, const std::optional<std::string>& secret,
                     std::optional<std::uint64_t> interval_ms)>
      point_emitters;
  // Puts the desktop proxy back from its record, when the core it pointed at is gone.
  std::function<void()> restore_desktop;
  // A new core replaced the one the desktop proxy pointed at: the desktop follows its mixed port.
  std::function<void()> follow_desktop;
  // The stored TUN switch follows what runs: off unless the helper service runs the core (the page is told
  // when it changes).
  std::function<void()> tun_follows;
};

// From now on, a core that ends by itself ends the connection (connection_ended). The core is not started
// again by itself: the user connects again.
void end_connection_when_core_exits(app::AppState& state, const CoreHooks& hooks);
// A run of `mode` is over and nothing replaced it: connected = false, the desktop proxy put back, the stored
// TUN switch following a core of the helper service, and the state announced.
void connection_ended(app::AppState& state, const CoreHooks& hooks, CoreMode mode);

// runtime.yaml rebuilt for the core that runs (its TUN block and its listeners kept, so nothing moves) or, with
// none, for the next start; a running core then loads it. With `rules`, the text is built from them and
// `commit` (storing them) runs only once it is written, so a change that cannot be applied is not stored
// either. Failures are the reply texts: "Failed to reload config: <e>" when the core does not take it.
Status apply_runtime_change(const std::optional<config::CustomRules>& rules = std::nullopt,
                            const std::function<Status()>& commit = {});

// Finds the core, settles the configuration (runtime.yaml regenerated from a stored subscription, else an
// existing one, else the default written), points the controller client at its port and secret, starts the
// child and waits for it; then connected = true and the state is announced. Failures are the reply texts.
Result<CoreStatus> start_core(app::AppState& state, const CoreHooks& hooks);
// Stops the core in any mode; connected = false; announced. Never fails.
CoreStatus stop_core(app::AppState& state, const CoreHooks& hooks);
// Stop, a pause, and a start in the mode the core ran in: a child on the active configuration, or the helper
// service's core (TUN kept) on runtime.yaml. runtime.yaml is rebuilt first when a subscription is stored, so
// the TUN block goes only to the service's core. A failed restart ends the connection.
Result<CoreStatus> restart_core(app::AppState& state, const CoreHooks& hooks);

// False without a probe when nothing runs; else whether /version answers.
bool check_core_alive();
// /version's text, whatever the run mode; nullopt when no controller answers. A controller that refuses
// (a wrong secret, say) or answers something unreadable fails with the status text, as other calls do.
AppResult<std::optional<std::string>> core_version();

// PUT /configs (with ?force=true when forced) naming the active configuration file.
Status reload_config(bool force);
// Probes /version every 200 ms until it answers (true) or a failed probe ends at or after `limit` (false).
bool wait_api_ready(std::chrono::milliseconds limit);

// The controller the client should use for a configuration file: 127.0.0.1, its port, its secret.
struct ControllerTarget {
  std::string base_url;
  std::optional<std::string> secret;
};
ControllerTarget controller_target(const std::filesystem::path& config_file);

}  // namespace tv::core
