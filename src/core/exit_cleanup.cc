#include "core/exit_cleanup.h"

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/logging.h"
#include "core/core_manager.h"

namespace tv::core {

namespace {

constexpr const char* kTarget = "tessavorn::core::exit";

std::mutex step_mutex;
std::function<void()>& proxy_step() {
  static auto* step = new std::function<void()>();
  return *step;
}
std::function<void()>& tun_step() {
  static auto* step = new std::function<void()>();
  return *step;
}

// Polls STATUS until the service reports "Stopped", a request fails, or more than one whole second has
// passed since the first check.
void wait_for_service_stop(const ExitCleanupOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() > 1) return;
    auto status = service::query_status(options.pipe);
    if (!status || status->starts_with("Stopped")) return;
    std::this_thread::sleep_for(options.poll_interval);
  }
}

}  // namespace

void set_exit_proxy_step(std::function<void()> step) {
  std::lock_guard lock(step_mutex);
  proxy_step() = std::move(step);
}

void set_exit_tun_step(std::function<void()> step) {
  std::lock_guard lock(step_mutex);
  tun_step() = std::move(step);
}

void cleanup_core_on_exit(const ExitCleanupOptions& options) {
  std::function<void()> clear_proxy;
  std::function<void()> tun_follows;
  {
    std::lock_guard lock(step_mutex);
    clear_proxy = proxy_step();
    tun_follows = tun_step();
  }
  if (clear_proxy) clear_proxy();
  CoreManager& manager = core_manager();
  if (manager.mode() != CoreMode::Service) {
    manager.stop();
  } else {
    TV_LOG_INFO(kTarget, "Stopping service mode core...");
    (void)manager.api_client().patch_configs({{"tun", {{"enable", false}}}});
    manager.note_service_stopped();
    (void)service::stop_core_via_service(options.pipe);
    wait_for_service_stop(options);
    TV_LOG_INFO(kTarget, "Service mode core stopped");
  }
  if (tun_follows) tun_follows();
}

}  // namespace tv::core
