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

// runtime.yaml for the switch: with the TUN block for the helper service's core (on), without it (off). Off is
// stored at once; on only once the service runs the core, so a client that ends meanwhile (an elevation prompt
// may stay up for minutes) never leaves TUN stored on without the core to go with it. A core that only reloads
// (off, while a child runs) keeps its listeners.
Result<fs::path> prepare_runtime(bool enable) {
  if (!enable) {
    if (auto stored = store_tun_setting(false); !stored) return fail(std::move(stored).error());
  }
  config::RuntimeOptions options;
  options.tun = enable;
  if (auto run = core::core_manager().run(); !enable && run && run->mode == core::CoreMode::Sidecar) {
    options.keep = run->listeners;
  }
  auto generated = config::generate_runtime_config(options);
  if (!generated) return fail("生成运行时配置失败: " + generated.error());
  return std::move(generated).value();
}

// After a failed switch the stored setting says how the core runs: TUN is on only while the helper
// service runs it. runtime.yaml follows what runs now, so no later reload hands a TUN block to a core that
// runs unprivileged.
void restore_tun_setting(bool runtime_had_tun) {
  const auto run = core::core_manager().run();
  const bool running_tun = run && run->mode == core::CoreMode::Service;
  auto stored = store_tun_setting(running_tun);
  if (!stored) {
    TV_LOG_WARN(kTarget, "Failed to restore the TUN setting: " + stored.error());
    return;
  }
  if (*stored) TV_LOG_INFO(kTarget, std::string("TUN setting restored to: ") + (running_tun ? "true" : "false"));
  if (!*stored && !runtime_had_tun) return;
  config::RuntimeOptions options;
  if (run) {
    options.tun = run->tun;
    options.keep = run->listeners;
  }
  if (auto generated = config::generate_runtime_config(options); !generated) {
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
    if (auto started = start_service_mode(runtime, *binary, pipe, true); !started) {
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
  manager.set_config_path(runtime);
  return {};
}

}  // namespace

TunTimings tun_timings() { return timings_slot().get(); }

void set_tun_timings(const TunTimings& timings) {
  timings_slot().set(timings);
  core::set_service_mode_timings({timings.core_ready_limit, timings.stop_poll_limit, timings.stop_poll_interval});
}

void tun_follows_core(app::AppHandle& app) {
  if (core::core_manager().mode() == core::CoreMode::Service) return;
  auto stored = store_tun_setting(false);
  if (!stored) {
    TV_LOG_WARN(kTarget, "Failed to store the TUN setting off: " + stored.error());
    return;
  }
  if (!*stored) return;
  TV_LOG_INFO(kTarget, "TUN setting stored off: the helper service no longer runs the core");
  app.emit("tun-status-changed", app::Json{{"enabled", false}});
}

Result<bool> toggle_tun_mode(app::AppHandle& app, bool enable, app::AppState& state, const core::CoreHooks& hooks) {
  const std::string value = enable ? "true" : "false";
  TV_LOG_INFO(kTarget, "Toggling TUN mode: " + value);
  core::CoreManager& manager = core::core_manager();
  const auto previous = manager.run();
  // What the switch leaves running decides what the desktop and the page follow, whether it succeeded or not.
  const auto follow = [&] {
    const auto now = manager.run();
    if (previous && !now) return core::connection_ended(state, hooks, previous->mode);
    if (!now || (previous && previous->number == now->number)) return;
    // Another core runs now: the streams, the desktop and the page follow it.
    const core::CoreApi api = manager.api_client();
    if (hooks.point_emitters) hooks.point_emitters(api.base_url(), api.secret(), std::nullopt);
    if (hooks.follow_desktop) hooks.follow_desktop();
    if (hooks.announce) hooks.announce(true);
  };
  auto runtime = prepare_runtime(enable);
  if (!runtime) return switch_failed(std::move(runtime).error(), enable);
  const service::PipeConfig pipe = service::pipe_config();
  if (auto switched = enable ? switch_on(*runtime, pipe) : switch_off(*runtime, pipe); !switched) {
    auto failed = switch_failed(std::move(switched).error(), enable);
    follow();
    return failed;
  }
  if (enable) {
    if (auto stored = store_tun_setting(true); !stored) {
      auto failed = switch_failed(std::move(stored).error(), enable);
      follow();
      return failed;
    }
  }
  follow();
  TV_LOG_INFO(kTarget, "TUN mode toggled to: " + value);
  app.emit("tun-status-changed", app::Json{{"enabled", enable}});
  return enable;
}

}  // namespace tv::system
