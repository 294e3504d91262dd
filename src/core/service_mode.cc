#include "core/service_mode.h"

#include <thread>

#include "app/guarded.h"
#include "app/logging.h"
#include "app/paths.h"
#include "core/core_binary.h"
#include "core/core_manager.h"
#include "core/inbound_ports.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using app::AppError;

constexpr const char* kTarget = "tessavorn::system::tun";

app::Guarded<ServiceModeTimings>& timings_slot() {
  static auto* slot = new app::Guarded<ServiceModeTimings>();
  return *slot;
}

bool metadata_readable(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error && fs::exists(path, error);
}

std::optional<pid_t> running_pid(const service::PipeConfig& pipe) {
  auto status = service::query_status(pipe);
  if (!status || !status->starts_with("Running|")) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::atoi(status->c_str() + 8));
  return pid > 0 ? std::optional(pid) : std::nullopt;
}

}  // namespace

ServiceModeTimings service_mode_timings() { return timings_slot().get(); }

void set_service_mode_timings(const ServiceModeTimings& timings) { timings_slot().set(timings); }

AppResult<void> start_service_mode(const fs::path& config, const fs::path& core_binary,
                                   const service::PipeConfig& pipe, bool tun) {
  CoreManager& manager = core_manager();
  if (manager.mode() != CoreMode::NotRunning) {
    TV_LOG_INFO(kTarget, "Core already running, stopping first...");
    manager.stop();
  }
  TV_LOG_INFO(kTarget, "Starting Mihomo core via service", {"config", quoted(config)});
  if (!metadata_readable(config)) return fail(AppError::config_not_found(app::path_text(config)));
  if (!metadata_readable(core_binary)) {
    return fail(AppError::runtime("Mihomo binary not found: " + app::path_text(core_binary)));
  }
  // The core the service starts binds the same listeners as a child core would.
  auto listeners = settle_inbound_ports(config);
  if (!listeners) return fail(AppError::core_start_failed(std::move(listeners).error()));
  if (auto started = service::start_core_via_service(app::path_text(config), app::path_text(core_binary), pipe);
      !started) {
    return fail(AppError::core_start_failed(started.error()));
  }
  // The controller's secret comes with its port: the generated configuration always carries one.
  TV_LOG_INFO(kTarget, "Service mode: using controller port " + std::to_string(listeners->controller_port));
  manager.set_api("http://127.0.0.1:" + std::to_string(listeners->controller_port),
                  listeners->secret.empty() ? std::nullopt : std::optional<std::string>(listeners->secret));
  manager.set_config_path(config);
  TV_LOG_INFO(kTarget, "Waiting for Mihomo core to become ready...");
  const auto give_up = [&](AppResult<void> why) {
    TV_LOG_ERROR(kTarget, "Mihomo core failed to start via service: " + why.error().display());
    (void)service::stop_core_via_service(pipe);
    manager.abandon_controller();
    return why;
  };
  // Only the service's own core process is asked: another program on the port never gets the secret.
  const auto pid = running_pid(pipe);
  if (auto ready = manager.wait_for_ready(service_mode_timings().core_ready_limit, pid); !ready) {
    return give_up(std::move(ready));
  }
  // Recorded only once its mixed port is its own, as for a child: the desktop and the page follow the record.
  if (listeners->mixed_port && pid &&
      !manager.mixed_port_is_own(*pid, *listeners->mixed_port, [&] { return running_pid(pipe) != pid; })) {
    return give_up(fail(AppError::core_start_failed(port_taken_text(*listeners->mixed_port, "mixed-port"))));
  }
  manager.note_service_started(config, *listeners, tun);
  TV_LOG_INFO(kTarget, "Core mode set to Service");
  TV_LOG_INFO(kTarget, "Mihomo core started successfully via service");
  return {};
}

AppResult<void> stop_service_mode(const service::PipeConfig& pipe) {
  CoreManager& manager = core_manager();
  if (manager.mode() != CoreMode::Service) return {};
  TV_LOG_INFO(kTarget, "Stopping Mihomo core via service...");
  if (auto patched = manager.api_client().patch_configs({{"tun", {{"enable", false}}}}); !patched) {
    TV_LOG_WARN(kTarget, "Failed to disable TUN via API: " + patched.error().display());
  }
  // Over before the core goes: work begun on it (a delay test) sees that at once.
  const auto run = manager.run();
  manager.note_service_stopped();
  if (auto stopped = service::stop_core_via_service(pipe); !stopped) {
    if (run) manager.note_service_started(run->config, run->listeners, run->tun);
    return fail(AppError::runtime("Failed to stop core via service: " + stopped.error()));
  }
  const ServiceModeTimings timings = service_mode_timings();
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < timings.stop_poll_limit) {
    auto status = service::query_status(pipe);
    if (!status) {
      TV_LOG_DEBUG(kTarget, "IPC status check failed (may be stopped): " + status.error());
      break;
    }
    if (status->starts_with("Stopped")) {
      TV_LOG_INFO(kTarget, "Core stopped confirmed via IPC");
      break;
    }
    TV_LOG_DEBUG(kTarget, "Waiting for core to stop, current status: " + *status);
    std::this_thread::sleep_for(timings.stop_poll_interval);
  }
  TV_LOG_INFO(kTarget, "Mihomo core stopped via service");
  return {};
}

}  // namespace tv::core
