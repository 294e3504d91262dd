// The proxy core: finding, starting, supervising and stopping it, its controller and the exit clean-up.
//
// CoreManager: the one process-wide record of the proxy core (run mode, start time, child process, active
// configuration, restart count, controller client), the status report built from it, and starting,
// waiting for and stopping the core.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "app/guarded.h"
#include "core/core_api.h"
#include "utils/clock.h"
#include "utils/process.h"

namespace tv::core {

enum class CoreMode { Service, Sidecar, NotRunning };

// "Service", "Sidecar", "NotRunning".
std::string_view mode_text(CoreMode mode);

struct CoreStatus {
  bool running = false;
  CoreMode mode = CoreMode::NotRunning;
  std::optional<std::string> version;  // only when running and the controller answered
  std::optional<std::uint64_t> uptime;  // whole seconds since the start, only when running
  bool service_mode = false;
};

// {"running","mode","version","uptime","service_mode"} in that order; absent values are null.
nlohmann::ordered_json core_status_json(const CoreStatus& status);
// The form log records use: CoreStatus { running: true, mode: Sidecar, version: Some("v1"), ... }.
std::string core_status_debug(const CoreStatus& status);

// The waits and limits of starting and stopping; tests shorten them.
struct CoreTimings {
  std::chrono::milliseconds ready_limit{15'000};        // the controller must answer within this
  std::chrono::milliseconds restart_pause{500};         // between the stop and the start of a restart
  std::chrono::milliseconds controller_timeout = kControllerTimeout;  // per controller request
  std::chrono::milliseconds service_watch{1000};        // how often a core the service runs is asked after
};

// Why the core ended without being asked to, for the log and the page.
struct CoreExit {
  std::string reason;  // "code: 2, signal: none", or what the helper service said
};

class CoreManager {
 public:
  CoreManager();
  ~CoreManager();
  CoreManager(const CoreManager&) = delete;
  CoreManager& operator=(const CoreManager&) = delete;

  // Mode, and when running a /version probe and the uptime.
  CoreStatus status() const;
  CoreMode mode() const;
  // A copy of the current controller client; later set_api calls do not change it.
  CoreApi api_client() const;
  void set_api(std::string_view base_url, std::optional<std::string> secret);
  void set_config_path(std::filesystem::path path);

  // Stops the core in whatever mode it runs (service: STOP over the pipe; child: killed through its
  // handle) and records NotRunning. Never fails; problems are logged.
  void stop();

  // Before a start: stops our running core and a core an earlier client process left, so their ports are free.
  void clear_the_way();

  // Starts the core next to the client as a child (`mihomo -d <dir> -f <file>`), stopping a running one
  // first, and waits for its controller. The configuration's ports must be free (a taken mixed port moves):
  // settle_inbound_ports. On failure no child is left and the mode is NotRunning.
  // `core_binary` is the found executable; the child is always the one next to the client.
  AppResult<void> start_sidecar(const std::filesystem::path& core_binary, const std::filesystem::path& config);
  // Probes /version with back-off (100 ms doubling to 2 s) until it answers or `limit` has passed: E3002.
  AppResult<void> wait_for_ready(std::chrono::milliseconds limit) const;

  // The TUN switch records a core that the helper service started or that it stopped there itself.
  void note_service_started();
  void note_service_stopped();

  // Called (on a thread of its own) when the running core ends without being asked to, once the manager has
  // recorded NotRunning: the connection is over. Set by the commands that start the core.
  void set_exit_handler(std::function<void(const CoreExit&)> handler);

  // Changes whenever a core is started, stopped or found ended: work begun on one core can tell that the core
  // it talked to is gone (a delay test cut by a restart).
  std::uint64_t generation() const { return generation_.load(); }
  // Whether the core of `generation` still runs: nothing was started or stopped since, and a child has not
  // ended (its end may not be recorded yet).
  bool still_running(std::uint64_t generation) const;

  // restart_core counts its restarts here.
  std::uint32_t count_restart();
  // The process id of the child, when one is held.
  std::optional<pid_t> child_pid() const;

  // Starts (start_core, restart_core, the TUN switch) hold this for their whole sequence, so two
  // overlapping starts never leave two cores.
  std::unique_lock<std::mutex> lock_starts();

  CoreTimings timings() const;
  void set_timings(const CoreTimings& timings);
  // Test hook: back to the initial state (any child is killed).
  void reset_for_tests();

 private:
  void kill_child(bool failed_start);
  // The child ended: when it was the running core (not one being stopped or still starting), records
  // NotRunning and tells the exit handler.
  void child_ended(const std::shared_ptr<Child>& child, const ExitStatus& status);
  // Asks the service about its core until it reports it gone (or the run `generation` is over).
  void watch_service_core(std::uint64_t generation);
  // Records NotRunning for a core that ended by itself and calls the exit handler.
  void core_ended(const CoreExit& exit);
  // wait_for_ready that, given the child just started, fails once it has ended, and counts no answer when
  // the controller address was `taken` before the child existed.
  AppResult<void> wait_until_ready(std::chrono::milliseconds limit, Child* own, bool taken) const;

  app::Guarded<CoreMode> mode_{CoreMode::NotRunning};
  app::Guarded<std::optional<SteadyTime>> start_time_;
  app::Guarded<std::shared_ptr<Child>> child_;
  app::Guarded<std::optional<std::filesystem::path>> config_path_;
  app::Guarded<std::uint32_t> restart_count_{0};
  app::Guarded<CoreApi> api_;
  app::Guarded<CoreTimings> timings_;
  app::Guarded<std::function<void(const CoreExit&)>> exit_handler_;
  std::atomic<std::uint64_t> generation_{0};
  // Taken while the mode is set after a start and while a core's end is judged, so a core that ends just as
  // it became ready is never left recorded as running.
  std::mutex life_mutex_;
  std::mutex start_mutex_;
};

// The process-wide manager, created on first use; lives until the process ends.
CoreManager& core_manager();

}  // namespace tv::core
