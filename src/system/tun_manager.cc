/*
 * Keeps an in-memory on/off flag for TUN mode and logs each change; no device or route is created
 * or removed here. Enabling first gets past the elevation check, then sets the flag on the shared
 * manager, while disabling clears it and hands the elapsed time back as JSON. The status query
 * reads the core's mode instead of this flag, so the two can differ.
 */
#include "system/tun_manager.h"

#include <mutex>

#include "app/logging.h"
#include "core/core_manager.h"
#include "platform/elevation.h"
#include "utils/time_format.h"

namespace tv::system {

namespace {

constexpr const char* kTarget = "tessavorn::system::tun";
constexpr const char* kManagerTarget = "tessavorn::system::tun_manager";

// What the prompt runs: it only proves that the user accepted it.
Result<void, app::AppError> request_elevation() {
  auto ran = platform::run_elevated({"/bin/echo", "elevated"});
  // Tested before the exit code, so a prompt that could not be shown keeps its own reason; a
  // refusal and a non-zero exit share the E2001 error.
  if (ran.unavailable) return fail(app::AppError::permission_denied("Failed to request elevation: " + ran.reason));
  if (ran.declined || ran.code != 0) return fail(app::AppError::permission_denied("E2001: Permission denied"));
  return {};
}

}  // namespace

TunStatus TunManager::status() const {
  std::shared_lock lock(mutex_);
  return status_;
}

void TunManager::enable() {
  TV_LOG_INFO(kManagerTarget, "TUN device will be created by Mihomo core on Linux");
  if (manage_routes_) TV_LOG_INFO(kManagerTarget, "Routes will be configured by Mihomo core on Linux");
  {
    std::unique_lock lock(mutex_);
    status_.enabled = true;
  }
  TV_LOG_INFO(kManagerTarget, "TUN mode enabled successfully");
}

std::chrono::nanoseconds TunManager::disable() {
  TV_LOG_INFO(kManagerTarget, "Disabling TUN mode...");
  const auto start = std::chrono::steady_clock::now();
  if (manage_routes_) TV_LOG_INFO(kManagerTarget, "Routes will be removed by Mihomo core on Linux");
  TV_LOG_INFO(kManagerTarget, "TUN device will be destroyed by Mihomo core on Linux");
  {
    // Clearing an already cleared flag is harmless, so a repeated disable succeeds too.
    std::unique_lock lock(mutex_);
    status_.enabled = false;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // Slowness is only logged; the flag is already off by now.
  if (elapsed > std::chrono::seconds(3)) {
    TV_LOG_WARN(kManagerTarget, "TUN mode cleanup took longer than 3 seconds: " + format_duration(elapsed));
  }
  TV_LOG_INFO(kManagerTarget, "TUN mode disabled in " + format_duration(elapsed));
  return elapsed;
}

TunManager& tun_manager() {
  // Never deleted, so the mutex stays valid for threads still running at process exit.
  static TunManager* manager = new TunManager();
  return *manager;
}

Result<void, app::AppError> enable_tun_mode() {
  TV_LOG_INFO(kTarget, "Enabling TUN mode...");
  TunManager& manager = tun_manager();
  TV_LOG_INFO(kManagerTarget, "Enabling TUN mode...");
  if (!platform::is_process_elevated()) {
    TV_LOG_INFO(kManagerTarget, "Requesting elevation on Linux via pkexec");
    // Returning here leaves the flag as it was.
    if (auto granted = request_elevation(); !granted) return granted;
  }
  manager.enable();
  TV_LOG_INFO(kTarget, "TUN mode enabled");
  return {};
}

nlohmann::ordered_json disable_tun_mode() {
  TV_LOG_INFO(kTarget, "Disabling TUN mode...");
  const auto elapsed = tun_manager().disable();
  TV_LOG_INFO(kTarget, "TUN mode disabled in " + format_duration(elapsed));
  nlohmann::ordered_json out;
  // Whole seconds and the remainder: 1,500,000,042 ns gives secs 1 and nanos 500,000,042.
  out["secs"] = static_cast<std::uint64_t>(elapsed.count() / 1'000'000'000);
  out["nanos"] = static_cast<std::uint32_t>(elapsed.count() % 1'000'000'000);
  return out;
}

bool get_tun_status() { return core::core_manager().mode() == core::CoreMode::Service; }

}  // namespace tv::system
