#include "system/tun_mode.h"

#include <mutex>
#include <thread>

#include "app/guarded.h"
#include "app/logging.h"
#include "app/paths.h"
#include "config/runtime_config.h"
#include "config/settings_manager.h"
#include "core/core_binary.h"
#include "core/core_lifecycle.h"
#include "core/core_manager.h"
#include "core/inbound_ports.h"
#include "events/traffic_emitter.h"
#include "system/service_control.h"
#include "utils/files.h"

namespace tv::system {

namespace {

namespace fs = std::filesystem;
using app::AppError;
using std::chrono::milliseconds;

constexpr const char* kTarget = "tessavorn::system::tun";
constexpr std::uint64_t kTrafficInterval = 1000;

app::Guarded<TunTimings>& timings_slot() {
  static app::Guarded<TunTimings>* slot = new app::Guarded<TunTimings>();
  return *slot;
}

bool metadata_readable(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  return !error && fs::exists(path, error);
}

// Stores the TUN switch; false when it was already so.
Result<bool> store_tun_setting(bool enable) {
  auto held = config::lock_settings_files();
  auto manager = config::new_settings_manager();
  if (!manager) return fail(manager.error().display());
  auto settings = manager->load_user_settings();
  if (!settings) return fail(settings.error().display());
  if (settings->tun.enable == enable) return false;
  settings->tun.enable = enable;
  if (auto stored = manager->store_user_settings(*settings); !stored) return fail(stored.error().display());
  return true;
}

// runtime.yaml regenerated with the switch's value. Off is stored at once; on is stored only once the helper
// service runs the core, so a client that ends meanwhile (an elevation prompt may stay up for minutes)
// never leaves TUN on for the next unprivileged start. Neither is undone by a later failure.
Result<fs::path> prepare_runtime(bool enable) {
  if (!enable) {
    if (auto stored = store_tun_setting(false); !stored) return fail(std::move(stored).error());
  }
  if (auto generated = config::generate_runtime_config(enable); !generated) {
    return fail("生成运行时配置失败: " + generated.error());
  }
  auto dir = app::app_data_dir();
  if (!dir) return fail(dir.error().display());
  return *dir / "runtime.yaml";
}

// After a failed switch the stored setting says how the core runs: TUN is on only while the helper
// service runs it. runtime.yaml follows (always after the on road, which wrote it with the TUN block), so no
// later start or reload hands a TUN block to a core that runs unprivileged.
void restore_tun_setting(bool runtime_had_tun) {
  const bool running_tun = core::core_manager().mode() == core::CoreMode::Service;
  auto stored = store_tun_setting(running_tun);
  if (!stored) {
    TV_LOG_WARN(kTarget, "Failed to restore the TUN setting: " + stored.error());
    return;
  }
  if (*stored) TV_LOG_INFO(kTarget, std::string("TUN setting restored to: ") + (running_tun ? "true" : "false"));
  if (!*stored && !runtime_had_tun) return;
  if (auto generated = config::generate_runtime_config(); !generated) {
    TV_LOG_WARN(kTarget, "Failed to regenerate the runtime config after a failed TUN switch: " + generated.error());
  }
}

Result<bool> switch_failed(std::string text, bool enable) {
  TV_LOG_ERROR(kTarget, "Failed to toggle TUN mode: " + text);
  restore_tun_setting(enable);
  return fail(std::move(text));
}

// Installed, running and answering on its socket; reinstalled once when it stays silent.
Status ensure_service(const service::PipeConfig& pipe, const TunTimings& timings) {
  TV_LOG_INFO(kTarget, "Checking service status...");
  ServiceState state = query_service_state();
  TV_LOG_INFO(kTarget, "Service status: " + std::string(service_state_text(state)));
  if (state == ServiceState::NotInstalled) {
    TV_LOG_INFO(kTarget, "Service not installed, installing automatically...");
    if (auto installed = install_service(); !installed) {
      if (install_dismissed(installed.error())) return fail(std::string("用户取消了权限提升请求"));
      return fail("安装服务失败: " + installed.error());
    }
    TV_LOG_INFO(kTarget, "Service installed successfully");
    std::this_thread::sleep_for(timings.after_install);
    state = query_service_state();
    TV_LOG_INFO(kTarget, "Service status after install: " + std::string(service_state_text(state)));
  }
  if (state != ServiceState::Running) {
    TV_LOG_INFO(kTarget, "Starting service...");
    if (auto started = start_service(); !started) return fail("启动服务失败: " + started.error());
  }
  TV_LOG_INFO(kTarget, "Waiting for service IPC ready...");
  auto ready = service::wait_for_service_ipc(pipe);
  if (ready) return {};
  TV_LOG_WARN(kTarget, "Service IPC failed: " + ready.error() + ", attempting reinstall...");
  (void)stop_service();
  std::this_thread::sleep_for(timings.reinstall_pause);
  (void)uninstall_service();
  std::this_thread::sleep_for(timings.reinstall_pause);
  // The helper's install starts the service itself.
  if (auto installed = install_service(); !installed) return fail("重装服务失败: " + installed.error());
  if (auto again = service::wait_for_service_ipc(pipe); !again) return fail("服务启动超时: " + again.error());
  return {};
}

Status switch_on(const fs::path& runtime, const service::PipeConfig& pipe) {
  TV_LOG_INFO(kTarget, "Linux TUN mode: switching to service mode");
  const TunTimings timings = tun_timings();
  if (auto ready = ensure_service(pipe, timings); !ready) return ready;
  TV_LOG_INFO(kTarget, "Getting mihomo path...");
  auto binary = core::find_core_binary(core::SearchVariant::Tun);
  if (!binary) return fail(binary.error().display());
  TV_LOG_INFO(kTarget, "Mihomo path: " + core::quoted(*binary));
  TV_LOG_INFO(kTarget, "Starting core via service...");
  {
    auto starting = core::core_manager().lock_starts();
    if (auto started = start_service_mode(runtime, *binary, pipe); !started) {
      return fail("通过服务启动核心失败: " + started.error().display());
    }
  }
  const core::CoreApi api = core::core_manager().api_client();
  TV_LOG_INFO(kTarget, "Updating traffic emitter with API base: " + api.base_url());
  events::configure_traffic_api(api.base_url(), api.secret(), kTrafficInterval);
  TV_LOG_INFO(kTarget, "Mihomo core started via service with TUN enabled");
  return {};
}

Status switch_off(const fs::path& runtime, const service::PipeConfig& pipe) {
  TV_LOG_INFO(kTarget, "Linux TUN mode: switching back to direct mode");
  core::CoreManager& manager = core::core_manager();
  if (manager.mode() == core::CoreMode::Service) {
    auto starting = manager.lock_starts();
    if (auto stopped = stop_service_mode(pipe); !stopped) {
      return fail("停止服务模式失败: " + stopped.error().display());
    }
    auto binary = core::find_core_binary(core::SearchVariant::Tun);
    if (!binary) return fail(binary.error().display());
    if (auto started = manager.start_sidecar(*binary, runtime); !started) {
      return fail("重启核心失败: " + started.error().display());
    }
    TV_LOG_INFO(kTarget, "Mihomo core restarted in direct mode");
    return {};
  }
  if (auto reloaded = manager.api_client().reload_config(app::path_text(runtime), true); !reloaded) {
    return fail(reloaded.error().display());
  }
  return {};
}

}  // namespace

TunTimings tun_timings() { return timings_slot().get(); }

void set_tun_timings(const TunTimings& timings) { timings_slot().set(timings); }

TunResult<void> start_service_mode(const fs::path& config, const fs::path& core_binary,
                                   const service::PipeConfig& pipe) {
  core::CoreManager& manager = core::core_manager();
  if (manager.mode() != core::CoreMode::NotRunning) {
    TV_LOG_INFO(kTarget, "Core already running, stopping first...");
    manager.stop();
  }
  TV_LOG_INFO(kTarget, "Starting Mihomo core via service", {"config", core::quoted(config)});
  if (!metadata_readable(config)) return fail(AppError::config_not_found(app::path_text(config)));
  if (!metadata_readable(core_binary)) {
    return fail(AppError::runtime("Mihomo binary not found: " + app::path_text(core_binary)));
  }
  // The core the service starts binds the same listeners as a child core would.
  if (auto ports = core::settle_inbound_ports(config); !ports) {
    return fail(AppError::core_start_failed(std::move(ports).error()));
  }
  if (auto started = service::start_core_via_service(app::path_text(config), app::path_text(core_binary), pipe);
      !started) {
    return fail(AppError::core_start_failed(started.error()));
  }
  // The controller's secret comes with its port: the generated configuration always carries one.
  const core::ControllerTarget target = core::controller_target(config);
  TV_LOG_INFO(kTarget, "Service mode: using controller port " +
                           target.base_url.substr(target.base_url.rfind(':') + 1));
  manager.set_api(target.base_url, target.secret);
  manager.set_config_path(config);
  TV_LOG_INFO(kTarget, "Waiting for Mihomo core to become ready...");
  if (auto ready = manager.wait_for_ready(tun_timings().core_ready_limit); !ready) {
    TV_LOG_ERROR(kTarget, "Mihomo core failed to start via service: " + ready.error().display());
    (void)service::stop_core_via_service(pipe);
    return ready;
  }
  manager.note_service_started();
  TV_LOG_INFO(kTarget, "Core mode set to Service");
  TV_LOG_INFO(kTarget, "Mihomo core started successfully via service");
  return {};
}

TunResult<void> stop_service_mode(const service::PipeConfig& pipe) {
  core::CoreManager& manager = core::core_manager();
  if (manager.mode() != core::CoreMode::Service) return {};
  TV_LOG_INFO(kTarget, "Stopping Mihomo core via service...");
  if (auto patched = manager.api_client().patch_configs({{"tun", {{"enable", false}}}}); !patched) {
    TV_LOG_WARN(kTarget, "Failed to disable TUN via API: " + patched.error().display());
  }
  if (auto stopped = service::stop_core_via_service(pipe); !stopped) {
    return fail(AppError::runtime("Failed to stop core via service: " + stopped.error()));
  }
  const TunTimings timings = tun_timings();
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
  manager.note_service_stopped();
  TV_LOG_INFO(kTarget, "Mihomo core stopped via service");
  return {};
}

Result<bool> toggle_tun_mode(app::AppHandle& app, bool enable) {
  const std::string value = enable ? "true" : "false";
  TV_LOG_INFO(kTarget, "Toggling TUN mode: " + value);
  auto runtime = prepare_runtime(enable);
  if (!runtime) return switch_failed(std::move(runtime).error(), enable);
  const service::PipeConfig pipe = service::pipe_config();
  if (auto switched = enable ? switch_on(*runtime, pipe) : switch_off(*runtime, pipe); !switched) {
    return switch_failed(std::move(switched).error(), enable);
  }
  if (enable) {
    if (auto stored = store_tun_setting(true); !stored) return switch_failed(std::move(stored).error(), enable);
  }
  TV_LOG_INFO(kTarget, "TUN mode toggled to: " + value);
  app.emit("tun-status-changed", app::Json{{"enabled", enable}});
  return enable;
}

}  // namespace tv::system
