/*
 * Runs the core through its life and keeps the connected flag, the desktop proxy, the TUN switch
 * and the page in step with it. Starting and restarting hold the manager's start lock, settle the
 * binary and the configuration, launch the core and finish in started_core. A failure once the old
 * core is gone goes through connection_ended instead, so nothing keeps claiming a live connection.
 * apply_runtime_change takes the same lock, because it copies the running core's listeners into
 * the new text. The run is read from the manager before it is stopped or replaced, since the
 * follow-up depends on the mode it had.
 */
#include "core/core_lifecycle.h"

#include <thread>
#include <utility>

#include "app/logging.h"
#include "app/paths.h"
#include "config/default_core_config.h"
#include "config/runtime_config.h"
#include "config/settings.h"
#include "core/config_path.h"
#include "core/core_binary.h"
#include "core/service_mode.h"
#include "utils/duration.h"
#include "utils/files.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kTarget = "tessavorn::core::commands";

// Failures are logged here and turned into display text, so callers pass the error on without
// logging it again.
Result<fs::path> find_binary() {
  TV_LOG_INFO(kTarget, "Looking for Mihomo binary...");
  auto binary = find_core_binary(SearchVariant::Command);
  if (!binary) {
    TV_LOG_ERROR(kTarget, "Failed to find Mihomo binary: " + binary.error().display());
    return fail(binary.error().display());
  }
  return std::move(binary).value();
}

Result<fs::path> config_path_logged() {
  auto path = core_config_path();
  if (!path) {
    TV_LOG_ERROR(kTarget, "Failed to get config path: " + path.error().display());
    return fail(path.error().display());
  }
  return std::move(path).value();
}

// Writes the default configuration at `path` when nothing is there yet.
Status ensure_config_file(const fs::path& path) {
  // Existence is the whole test: a file already there is kept whatever it contains.
  if (file_exists(path)) {
    TV_LOG_INFO(kTarget, "Config file exists: " + quoted(path));
    return {};
  }
  TV_LOG_INFO(kTarget, "Config file not found, generating default config...");
  auto config = config::generate_default_core_config(config::default_user_settings());
  if (auto saved = config::save_core_config(config, path); !saved) {
    TV_LOG_ERROR(kTarget, "Failed to save default config: " + saved.error().display());
    return fail(saved.error().display());
  }
  TV_LOG_INFO(kTarget, "Default config generated successfully");
  return {};
}

// Points the emitters at the controller the manager now talks to.
void point_emitters_at_core(const CoreManager& manager, const CoreHooks& hooks) {
  const CoreApi api = manager.api_client();
  // The hooks are optional, and calling an empty std::function throws, so each one is tested
  // before its call.
  if (hooks.point_emitters) hooks.point_emitters(api.base_url(), api.secret(), std::nullopt);
}

// failure_prefix goes to the log only; the returned error is the bare display text.
Status start_child(CoreManager& manager, const fs::path& binary, const fs::path& config_file,
                   const char* failure_prefix) {
  auto started = manager.start_sidecar(binary, config_file);
  if (!started) {
    TV_LOG_ERROR(kTarget, failure_prefix + started.error().display());
    return fail(started.error().display());
  }
  return {};
}

CoreStatus announce_running(app::AppState& state, CoreManager& manager, const CoreHooks& hooks) {
  state.connected.set(true);
  TV_LOG_INFO(kTarget, "App state updated: connected = true");
  auto status = manager.status();
  TV_LOG_INFO(kTarget, "Core status: " + core_status_debug(status));
  // Sends what the manager reports now rather than a fixed true, so the page and the caller get
  // the same answer.
  if (hooks.announce) hooks.announce(status.running);
  TV_LOG_INFO(kTarget, "Emitted core status change event");
  return status;
}

bool subscription_stored() {
  auto data_dir = app::app_data_dir();
  return data_dir && file_exists(*data_dir / "sub.yaml");
}

// runtime.yaml rebuilt from the stored subscription for a core of this kind; its path.
Result<fs::path> regenerate_runtime(const config::RuntimeOptions& options) {
  TV_LOG_INFO(kTarget, "Generating runtime config from subscription...");
  auto generated = config::generate_runtime_config(options);
  if (!generated) {
    TV_LOG_ERROR(kTarget, "Failed to generate runtime config: " + generated.error());
    return fail(std::move(generated).error());
  }
  TV_LOG_INFO(kTarget, "Using runtime config: " + quoted(*generated));
  return std::move(generated).value();
}

// The configuration a child core is to run on: runtime.yaml rebuilt from a stored subscription (without TUN:
// a child never runs it), else the chosen file, written from the defaults when missing.
Result<fs::path> settle_config(const fs::path& chosen) {
  // With a stored subscription the chosen file is neither read nor created here, and runtime.yaml
  // takes its place.
  if (!subscription_stored()) {
    if (auto ensured = ensure_config_file(chosen); !ensured) return fail(std::move(ensured).error());
    return chosen;
  }
  return regenerate_runtime({});
}

// What every successful start or restart ends with: the emitters on the new controller, a later end of
// this core ending the connection, the stored TUN switch and the desktop following what runs now.
CoreStatus started_core(app::AppState& state, CoreManager& manager, const CoreHooks& hooks, bool replaced) {
  // The order matters: the emitters and the exit handler are in place before connected turns true
  // and the page hears of it. On a first start `replaced` is false, so the desktop hook is not
  // called.
  point_emitters_at_core(manager, hooks);
  end_connection_when_core_exits(state, hooks);
  if (hooks.tun_follows && manager.mode() != CoreMode::Service) hooks.tun_follows();
  if (replaced && hooks.follow_desktop) hooks.follow_desktop();
  return announce_running(state, manager, hooks);
}

// Restarts the helper service's core on runtime.yaml, rebuilt for it when a subscription is stored.
Status restart_in_service(const CoreRun& previous) {
  // The rebuild comes before the stop, so a failed rebuild leaves the old core running, while a
  // failure after the stop leaves none. restart_core tells the two apart by asking the manager for
  // its mode. Without a subscription the core goes back onto the file it ran on.
  fs::path config = previous.config;
  if (subscription_stored()) {
    auto runtime = regenerate_runtime({previous.tun, std::nullopt});
    if (!runtime) return fail(std::move(runtime).error());
    config = *runtime;
  }
  if (auto stopped = stop_service_mode(); !stopped) return fail(stopped.error().display());
  std::this_thread::sleep_for(core_manager().timings().restart_pause);
  auto binary = find_core_binary(SearchVariant::Tun);
  if (!binary) return fail(binary.error().display());
  if (auto started = start_service_mode(config, *binary, service::pipe_config(), previous.tun); !started) {
    return fail(started.error().display());
  }
  return {};
}

}  // namespace

void connection_ended(app::AppState& state, const CoreHooks& hooks, CoreMode mode) {
  // The announcement comes last, after the flag, the desktop and the TUN switch have been dealt
  // with.
  state.connected.set(false);
  TV_LOG_INFO(kTarget, "App state updated: connected = false");
  if (hooks.restore_desktop) hooks.restore_desktop();
  if (mode == CoreMode::Service && hooks.tun_follows) hooks.tun_follows();
  if (hooks.announce) hooks.announce(false);
  TV_LOG_INFO(kTarget, "Emitted core status change event");
}

void end_connection_when_core_exits(app::AppState& state, const CoreHooks& hooks) {
  // The handler holds `state` by reference, so the state must outlive it; the hooks are copied,
  // and the caller's may go away.
  core_manager().set_exit_handler([&state, hooks](const CoreExit& exit) {
    TV_LOG_WARN(kTarget, "Connection ended: the Mihomo core exited (" + exit.reason + ")");
    connection_ended(state, hooks, exit.mode);
  });
}

ControllerTarget controller_target(const fs::path& config_file) {
  auto endpoint = config::controller_endpoint(config_file);
  TV_LOG_INFO(kTarget, "Using controller port from config: " + std::to_string(endpoint.port));
  ControllerTarget target{"http://127.0.0.1:" + std::to_string(endpoint.port), std::nullopt};
  if (!endpoint.secret.empty()) target.secret = std::move(endpoint.secret);
  return target;
}

Result<CoreStatus> start_core(app::AppState& state, const CoreHooks& hooks) {
  TV_LOG_INFO(kTarget, "=== Starting Mihomo core ===");
  CoreManager& manager = core_manager();
  // Overlapping starts run one after the other, so exactly one core is left running.
  auto starting = manager.lock_starts();
  // Each step from here to start_child can fail without stopping the running core, so those
  // failures return with the flag and the page untouched.
  auto binary = find_binary();
  if (!binary) return fail(std::move(binary).error());
  TV_LOG_INFO(kTarget, "Found Mihomo binary at: " + quoted(*binary));

  TV_LOG_INFO(kTarget, "Getting config path...");
  auto chosen = config_path_logged();
  if (!chosen) return fail(std::move(chosen).error());
  TV_LOG_INFO(kTarget, "Config path: " + quoted(*chosen));
  if (chosen->has_parent_path()) {
    TV_LOG_INFO(kTarget, "Creating config directory: " + quoted(chosen->parent_path()));
    if (auto made = ensure_dir(chosen->parent_path(), 0700); !made) {
      TV_LOG_ERROR(kTarget, "Failed to create config directory: " + made.error().message);
      return fail("Failed to create config directory: " + made.error().message);
    }
  }
  auto config_file = settle_config(*chosen);
  if (!config_file) return fail(std::move(config_file).error());
  // Taken before the launch, which replaces the run: the failure path needs the old mode, and the
  // success path needs to know whether a core was replaced.
  const auto previous = manager.run();
  TV_LOG_INFO(kTarget, "Starting Mihomo process...");
  if (auto started = start_child(manager, *binary, *config_file, "Failed to start Mihomo process: "); !started) {
    // The core that ran before was stopped to make way: that connection is over too.
    if (previous) connection_ended(state, hooks, previous->mode);
    return fail(std::move(started).error());
  }
  TV_LOG_INFO(kTarget, "Mihomo process started successfully");
  auto status = started_core(state, manager, hooks, previous.has_value());
  TV_LOG_INFO(kTarget, "=== Mihomo core started successfully ===");
  return status;
}

CoreStatus stop_core(app::AppState& state, const CoreHooks& hooks) {
  TV_LOG_INFO(kTarget, "=== Stopping Mihomo core ===");
  TV_LOG_INFO(kTarget, "Stopping Mihomo process...");
  CoreManager& manager = core_manager();
  // With no previous run the flag is still cleared and the status announced, but the desktop and
  // the TUN switch are left alone. No start lock is taken here, unlike in start_core and
  // restart_core.
  const auto previous = manager.run();
  manager.stop();
  TV_LOG_INFO(kTarget, "Mihomo process stopped successfully");
  state.connected.set(false);
  TV_LOG_INFO(kTarget, "App state updated: connected = false");
  // The desktop never stays on the port of a core that is gone.
  if (previous && hooks.restore_desktop) hooks.restore_desktop();
  if (previous && previous->mode == CoreMode::Service && hooks.tun_follows) hooks.tun_follows();
  auto status = manager.status();
  TV_LOG_INFO(kTarget, "Core status: " + core_status_debug(status));
  if (hooks.announce) hooks.announce(status.running);
  TV_LOG_INFO(kTarget, "Emitted core status change event");
  TV_LOG_INFO(kTarget, "=== Mihomo core stopped ===");
  return status;
}

Result<CoreStatus> restart_core(app::AppState& state, const CoreHooks& hooks) {
  TV_LOG_INFO(kTarget, "=== Restarting Mihomo core ===");
  CoreManager& manager = core_manager();
  auto starting = manager.lock_starts();
  // Both lookups come before any stop, so a missing binary or configuration path leaves the
  // running core as it was. A service run passes through these checks too, although
  // restart_in_service finds its own binary and configuration.
  auto binary = find_binary();
  if (!binary) return fail(std::move(binary).error());
  auto config_file = config_path_logged();
  if (!config_file) return fail(std::move(config_file).error());

  TV_LOG_INFO(kTarget, "Restarting Mihomo process...");
  TV_LOG_INFO(kTarget, "Restarting Mihomo core...");
  // Counted before the attempt, so a restart that fails further down is counted as well.
  manager.count_restart();
  const auto previous = manager.run();
  if (previous && previous->mode == CoreMode::Service) {
    if (auto restarted = restart_in_service(*previous); !restarted) {
      TV_LOG_ERROR(kTarget, "Failed to restart Mihomo process: " + restarted.error());
      // A core that is still running means the failure came before the stop, and the connection
      // then stays up.
      if (manager.mode() == CoreMode::NotRunning) connection_ended(state, hooks, CoreMode::Service);
      return fail(std::move(restarted).error());
    }
  } else {
    // This branch also covers a restart with nothing running, which then amounts to a start. The
    // old core is already gone when the rebuild below can fail, so that failure ends the
    // connection.
    manager.stop();
    std::this_thread::sleep_for(manager.timings().restart_pause);
    // A child never runs the TUN block a service core's runtime.yaml may still carry.
    if (subscription_stored()) {
      auto runtime = regenerate_runtime({});
      if (!runtime) {
        if (previous) connection_ended(state, hooks, previous->mode);
        return fail(std::move(runtime).error());
      }
      config_file = std::move(runtime).value();
    }
    if (auto started = start_child(manager, *binary, *config_file, "Failed to restart Mihomo process: "); !started) {
      if (previous) connection_ended(state, hooks, previous->mode);
      return fail(std::move(started).error());
    }
  }
  auto status = started_core(state, manager, hooks, previous.has_value());
  TV_LOG_INFO(kTarget, "=== Mihomo core restarted ===");
  return status;
}

Status apply_runtime_change(const std::optional<config::CustomRules>& rules, const std::function<Status()>& commit) {
  CoreManager& manager = core_manager();
  // Not while a start decides the listeners: the text written here keeps the running core's.
  auto starting = manager.lock_starts();
  const auto run = manager.run();
  config::RuntimeOptions options;
  // With no run, the options keep their defaults and there are no listeners to preserve.
  if (run) {
    options.tun = run->tun;
    options.keep = run->listeners;
  }
  options.rules = rules;
  auto generated = config::generate_runtime_config(options);
  if (!generated) return fail(std::move(generated).error());
  if (commit) {
    // A failed commit returns before the reload, so the running core stays on the configuration it
    // has loaded.
    if (auto committed = commit(); !committed) return committed;
  }
  if (!run) return {};
  if (auto reloaded = manager.api_client().reload_config(app::path_text(*generated), true); !reloaded) {
    return fail("Failed to reload config: " + reloaded.error().display());
  }
  // Recorded only after the core has accepted the file, so a refused reload leaves the manager's
  // path unchanged.
  manager.set_config_path(*generated);
  return {};
}

bool check_core_alive() {
  CoreManager& manager = core_manager();
  if (manager.mode() == CoreMode::NotRunning) return false;
  return manager.api_client().health_check().ok();
}

AppResult<std::optional<std::string>> core_version() {
  const auto api = core_manager().api_client();
  // Sent by hand instead of through health_check, to keep two outcomes apart: no reply gives an
  // empty version, while a refusing or unreadable reply gives an error.
  auto response = api.send(api.build_request("GET", "/version"));
  if (!response) return std::optional<std::string>();
  auto version = version_reply(*response);
  if (!version) return fail(std::move(version).error());
  return std::optional<std::string>(std::move(version->version));
}

Status reload_config(bool force) {
  TV_LOG_INFO(kTarget, force ? "Force reloading Mihomo config..." : "Reloading Mihomo config...");
  auto api = core_manager().api_client();
  auto path = core_config_path();
  if (!path) return fail(path.error().display());
  if (auto reloaded = api.reload_config(app::path_text(*path), force); !reloaded) {
    return fail(reloaded.error().display());
  }
  TV_LOG_INFO(kTarget, force ? "Mihomo config force reloaded" : "Mihomo config reloaded");
  return {};
}

bool wait_api_ready(milliseconds limit) {
  // The limit is checked only after a failed probe, so even a limit of zero probes once. With 500
  // ms and probes that fail at once, they run at about 0, 200, 400 and 600 ms, and the fourth
  // gives up. A slow probe can carry the wait past the limit.
  limit = bounded(limit, kLongestWait);
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 1;; ++attempt) {
    // The client is fetched anew for each attempt, so a controller address changed during the wait
    // is picked up.
    if (core_manager().api_client().health_check()) {
      TV_LOG_INFO(kTarget, "Mihomo API ready after " + std::to_string(attempt) + " attempts");
      return true;
    }
    if (std::chrono::steady_clock::now() - start >= limit) {
      TV_LOG_WARN(kTarget, "Mihomo API not ready after " + std::to_string(attempt) + " attempts");
      return false;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
}

}  // namespace tv::core
