#include "core/core_manager.h"

#include <thread>
#include <utility>

#include "app/app_handle.h"
#include "app/logging.h"
#include "app/paths.h"
#include "core/config_path.h"
#include "core/core_binary.h"
#include "core/core_record.h"
#include "core/inbound_ports.h"
#include "service/pipe_client.h"
#include "utils/time_format.h"
#include "utils/utf8.h"

namespace tv::core {

namespace {

namespace fs = std::filesystem;
using app::AppError;
using std::chrono::milliseconds;

constexpr const char* kTarget = "tessavorn::core::manager";
// How long a stop waits for a killed child to be gone, so the next core finds its ports free.
constexpr milliseconds kExitGrace{2000};
constexpr milliseconds kOutputGrace{500};

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "none";
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::string exit_text(const ExitStatus& status) {
  auto part = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("none"); };
  return "code: " + part(status.code) + ", signal: " + part(status.signal);
}

// Logs the child's output lines and its end, then tells the manager; holds the handle until the child has ended.
void monitor_core_sidecar(CoreManager& manager, std::shared_ptr<Child> child,
                          void (CoreManager::*ended)(const std::shared_ptr<Child>&, const ExitStatus&)) {
  std::thread([&manager, child = std::move(child), ended] {
    std::optional<ExitStatus> status;
    while (!(status = child->wait_for(std::chrono::hours(1)))) {
    }
    child->finish_output(kOutputGrace);
    TV_LOG_WARN(kTarget, "Mihomo process terminated: " + exit_text(*status));
    (manager.*ended)(child, *status);
  }).detach();
}

SpawnOptions output_to_log() {
  SpawnOptions options;
  // A client that crashes must not leave its core holding the ports (and answering as if it were ours).
  options.die_with_parent = true;
  options.on_stdout = [](std::string line) { TV_LOG_INFO(kTarget, "[stdout] " + trimmed(utf8::lossy(line))); };
  options.on_stderr = [](std::string line) { TV_LOG_WARN(kTarget, "[stderr] " + trimmed(utf8::lossy(line))); };
  return options;
}

}  // namespace

std::string_view mode_text(CoreMode mode) {
  switch (mode) {
    case CoreMode::Service: return "Service";
    case CoreMode::Sidecar: return "Sidecar";
    case CoreMode::NotRunning: break;
  }
  return "NotRunning";
}

nlohmann::ordered_json core_status_json(const CoreStatus& status) {
  nlohmann::ordered_json out;
  out["running"] = status.running;
  out["mode"] = std::string(mode_text(status.mode));
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  out["uptime"] = status.uptime ? nlohmann::ordered_json(*status.uptime) : nlohmann::ordered_json(nullptr);
  out["service_mode"] = status.service_mode;
  return out;
}

std::string core_status_debug(const CoreStatus& status) {
  return std::string("CoreStatus { running: ") + (status.running ? "true" : "false") +
         ", mode: " + std::string(mode_text(status.mode)) + ", version: " + optional_text(status.version) +
         ", uptime: " + (status.uptime ? std::to_string(*status.uptime) : "none") +
         ", service_mode: " + (status.service_mode ? "true" : "false") + " }";
}

CoreManager::CoreManager() : api_(CoreApi(kDefaultControllerUrl, std::nullopt)) {}

CoreManager::~CoreManager() = default;

CoreStatus CoreManager::status() const {
  CoreStatus status;
  status.mode = mode_.get();
  status.running = status.mode != CoreMode::NotRunning;
  status.service_mode = status.mode == CoreMode::Service;
  if (!status.running) return status;
  api_.read([&](const CoreApi& api) {
    if (auto version = api.health_check()) status.version = std::move(version->version);
  });
  if (auto started = start_time_.get()) {
    auto elapsed = std::chrono::steady_clock::now() - *started;
    status.uptime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  return status;
}

CoreMode CoreManager::mode() const { return mode_.get(); }

CoreApi CoreManager::api_client() const { return api_.get(); }

void CoreManager::set_api(std::string_view base_url, std::optional<std::string> secret) {
  const auto timeout = timings_.get().controller_timeout;
  api_.write([&](CoreApi& api) { api = CoreApi(base_url, std::move(secret), timeout); });
}

void CoreManager::set_config_path(fs::path path) { config_path_.set(std::move(path)); }

void CoreManager::kill_child(bool failed_start) {
  std::shared_ptr<Child> child;
  bool killed = false;
  child_.write([&](std::shared_ptr<Child>& slot) {
    child = std::exchange(slot, nullptr);
    if (!child) return;
    const auto pid = std::to_string(child->pid());
    if (auto sent = child->kill(); !sent) {
      TV_LOG_WARN(kTarget, "Failed to kill sidecar (PID: " + pid + "): " + sent.error());
      return;
    }
    killed = true;
    TV_LOG_INFO(kTarget, (failed_start ? "Killed failed sidecar (PID: " : "Sidecar killed (PID: ") + pid + ")");
  });
  // Only a child that was sent the signal is worth waiting for.
  if (killed) child->wait_for(kExitGrace);
  if (child) forget_core_process(child->pid());
}

void CoreManager::stop() {
  const CoreMode mode = mode_.get();
  if (mode == CoreMode::NotRunning) return;
  TV_LOG_INFO(kTarget, "Stopping Mihomo core (mode: " + std::string(mode_text(mode)) + ")...");
  if (mode == CoreMode::Service) {
    if (auto stopped = service::stop_core_via_service(); !stopped) {
      TV_LOG_WARN(kTarget, "Failed to stop core via service: " + stopped.error());
    }
  } else {
    kill_child(false);
  }
  {
    std::lock_guard life(life_mutex_);
    mode_.set(CoreMode::NotRunning);
    start_time_.set(std::nullopt);
    ++generation_;
  }
  TV_LOG_INFO(kTarget, "Mihomo core stopped");
}

bool CoreManager::still_running(std::uint64_t generation) const {
  if (generation_.load() != generation) return false;
  if (mode_.get() != CoreMode::Sidecar) return true;
  return child_.read([](const std::shared_ptr<Child>& child) { return child && !child->try_wait(); });
}

void CoreManager::set_exit_handler(std::function<void(const CoreExit&)> handler) {
  exit_handler_.set(std::move(handler));
}

void CoreManager::child_ended(const std::shared_ptr<Child>& child, const ExitStatus& status) {
  {
    std::lock_guard life(life_mutex_);
    // A child taken out of the slot was stopped on purpose; one not yet Sidecar is its start's to judge.
    const bool running = child_.read([&](const std::shared_ptr<Child>& slot) { return slot == child; }) &&
                         mode_.get() == CoreMode::Sidecar;
    if (!running) return;
    child_.write([](std::shared_ptr<Child>& slot) { slot.reset(); });
    forget_core_process(child->pid());
    mode_.set(CoreMode::NotRunning);
    start_time_.set(std::nullopt);
    ++generation_;
  }
  core_ended(CoreExit{exit_text(status)});
}

void CoreManager::core_ended(const CoreExit& exit) {
  TV_LOG_ERROR(kTarget, "Mihomo core exited by itself (" + exit.reason + "): the core is not running and the "
                        "connection has ended");
  TV_LOG_INFO(kTarget, "Core mode reset to NotRunning");
  if (auto handler = exit_handler_.get()) handler(exit);
}

void CoreManager::watch_service_core(std::uint64_t generation) {
  std::thread([this, generation] {
    int silent = 0;
    for (;;) {
      std::this_thread::sleep_for(timings_.get().service_watch);
      if (generation_.load() != generation || mode_.get() != CoreMode::Service) return;
      auto status = service::query_status();
      std::optional<std::string> gone;
      if (status && status->starts_with("Stopped")) {
        gone = "the service reports its core stopped";
      } else if (!status) {
        // A service that stopped took its core with it; a busy one still answers on the controller.
        const bool answers = static_cast<bool>(api_.read([](const CoreApi& api) { return api.health_check(); }));
        silent = answers ? 0 : silent + 1;
        if (silent >= 2) gone = "the service does not answer (" + status.error() + ") and neither does the core";
      } else {
        silent = 0;
      }
      if (!gone) continue;
      {
        std::lock_guard life(life_mutex_);
        if (generation_.load() != generation || mode_.get() != CoreMode::Service) return;
        mode_.set(CoreMode::NotRunning);
        start_time_.set(std::nullopt);
        ++generation_;
      }
      core_ended(CoreExit{*gone});
      return;
    }
  }).detach();
}

void CoreManager::clear_the_way() {
  if (mode_.get() != CoreMode::NotRunning) {
    TV_LOG_INFO(kTarget, "Core already running, stopping first...");
    stop();
  }
  stop_left_core();
}

AppResult<void> CoreManager::start_sidecar(const fs::path& core_binary, const fs::path& config) {
  (void)core_binary;  // the search only has to succeed: the child is always the core next to the client
  clear_the_way();
  TV_LOG_INFO(kTarget, "Starting Mihomo core via sidecar", {"config", quoted(config)});
  if (!file_exists(config)) {
    TV_LOG_ERROR(kTarget, "Config file not found: " + quoted(config));
    return fail(AppError::config_not_found(app::path_text(config)));
  }
  const fs::path dir = config.has_parent_path() ? config.parent_path() : config;
  if (!app::global_app_handle()) {
    TV_LOG_ERROR(kTarget, "AppHandle not initialized");
    return fail(AppError::runtime("AppHandle not initialized"));
  }
  auto exe = sidecar_binary();
  if (!exe) {
    TV_LOG_ERROR(kTarget, "Failed to create sidecar command: " + exe.error().display());
    return fail(AppError::core_start_failed(exe.error().display()));
  }
  if (auto settled = settle_inbound_ports(config); !settled) {
    return fail(AppError::core_start_failed(std::move(settled).error()));
  }
  // Whatever answers at the controller address before our core exists is not our core.
  const bool taken = static_cast<bool>(api_.read([](const CoreApi& api) { return api.health_check(); }));
  if (taken) TV_LOG_WARN(kTarget, "Another process already answers at the controller address");
  auto spawned = spawn({exe->string(), "-d", app::path_text(dir), "-f", app::path_text(config)}, output_to_log());
  if (!spawned) {
    TV_LOG_ERROR(kTarget, "Failed to spawn sidecar: " + spawned.error());
    return fail(AppError::core_start_failed(spawned.error()));
  }
  auto child = std::make_shared<Child>(std::move(spawned).value());
  TV_LOG_INFO(kTarget, "Mihomo sidecar spawned with PID: " + std::to_string(child->pid()));
  kill_child(false);  // a handle left by an earlier start never outlives its replacement
  record_core_process(child->pid());
  child_.set(child);
  ++generation_;
  monitor_core_sidecar(*this, child, &CoreManager::child_ended);

  TV_LOG_INFO(kTarget, "Waiting for Mihomo core to become ready...");
  auto ready = wait_until_ready(timings_.get().ready_limit, child.get(), taken);
  if (!ready) {
    TV_LOG_ERROR(kTarget, "Mihomo core failed to start: " + ready.error().display());
    TV_LOG_INFO(kTarget, "Cleaning up failed core process...");
    kill_child(true);
    mode_.set(CoreMode::NotRunning);
    TV_LOG_INFO(kTarget, "Core mode reset to NotRunning");
    return ready;
  }
  {
    std::lock_guard life(life_mutex_);
    if (auto ended = child->try_wait()) {
      TV_LOG_ERROR(kTarget, "Mihomo process exited as it became ready: " + exit_text(*ended));
      kill_child(true);
      mode_.set(CoreMode::NotRunning);
      return fail(AppError::core_api_unavailable());
    }
    mode_.set(CoreMode::Sidecar);
    start_time_.set(std::chrono::steady_clock::now());
  }
  TV_LOG_INFO(kTarget, "Core mode set to Sidecar");
  TV_LOG_INFO(kTarget, "Mihomo core started successfully");
  return {};
}

AppResult<void> CoreManager::wait_for_ready(milliseconds limit) const {
  return wait_until_ready(limit, nullptr, false);
}

AppResult<void> CoreManager::wait_until_ready(milliseconds limit, Child* own, bool taken) const {
  const auto start = std::chrono::steady_clock::now();
  auto delay = milliseconds(100);
  std::uint32_t attempts = 0;
  TV_LOG_INFO(kTarget, "Waiting for Mihomo core to be ready (timeout: " + format_duration(limit) + ")");
  for (;;) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= limit) {
      TV_LOG_ERROR(kTarget, "Mihomo core failed to start after " + std::to_string(attempts) + " attempts (" +
                                format_duration(elapsed) + ")");
      return fail(AppError::core_api_unavailable());
    }
    if (own != nullptr) {
      if (auto ended = own->try_wait()) {
        TV_LOG_ERROR(kTarget, "Mihomo process exited before it was ready: " + exit_text(*ended));
        return fail(AppError::core_api_unavailable());
      }
    }
    ++attempts;
    auto probe = api_.read([](const CoreApi& api) { return api.health_check(); });
    // An answer counts only while our child runs, and never when the address answered before it existed.
    if (probe && own != nullptr && (taken || own->try_wait())) probe = fail(AppError::core_api_unavailable());
    if (probe) {
      TV_LOG_INFO(kTarget, "Mihomo core ready after " + std::to_string(attempts) + " attempts (" +
                               format_duration(std::chrono::steady_clock::now() - start) +
                               "), version: " + probe->version);
      return {};
    }
    TV_LOG_INFO(kTarget, "Health check attempt " + std::to_string(attempts) + " failed: " + probe.error().display() +
                             ", retrying in " + format_duration(delay));
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, milliseconds(2000));
  }
}

void CoreManager::note_service_started() {
  std::uint64_t generation = 0;
  {
    std::lock_guard life(life_mutex_);
    mode_.set(CoreMode::Service);
    start_time_.set(std::chrono::steady_clock::now());
    generation = ++generation_;
  }
  watch_service_core(generation);
}

void CoreManager::note_service_stopped() {
  std::lock_guard life(life_mutex_);
  mode_.set(CoreMode::NotRunning);
  start_time_.set(std::nullopt);
  ++generation_;
}

std::uint32_t CoreManager::count_restart() {
  return restart_count_.write([](std::uint32_t& count) { return ++count; });
}

std::optional<pid_t> CoreManager::child_pid() const {
  return child_.read([](const std::shared_ptr<Child>& child) -> std::optional<pid_t> {
    if (!child) return std::nullopt;
    return child->pid();
  });
}

std::unique_lock<std::mutex> CoreManager::lock_starts() { return std::unique_lock(start_mutex_); }

CoreTimings CoreManager::timings() const { return timings_.get(); }

void CoreManager::set_timings(const CoreTimings& timings) { timings_.set(timings); }

void CoreManager::reset_for_tests() {
  kill_child(false);
  ++generation_;
  exit_handler_.set(nullptr);
  mode_.set(CoreMode::NotRunning);
  start_time_.set(std::nullopt);
  config_path_.set(std::nullopt);
  restart_count_.set(0);
  timings_.set(CoreTimings{});
  api_.set(CoreApi(kDefaultControllerUrl, std::nullopt));
}

CoreManager& core_manager() {
  // Never destroyed: commands and the exit clean-up may still use it while statics go away.
  static CoreManager* manager = new CoreManager();
  return *manager;
}

}  // namespace tv::core
