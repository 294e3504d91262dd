// The proxy core: finding, starting, supervising and stopping it, its controller and the exit clean-up.
//
// CoreManager: the one process-wide record of the proxy core (its run: number, mode, process, configuration
// and listeners; the start time, child process, restart count and controller client), the status report built
// from it, and starting, waiting for and stopping the core.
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
#include "config/core_listeners.h"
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

// One start of the core, in either mode, until it ends: the one owner of what runs and where it listens.
struct CoreRun {
  std::uint64_t number = 0;  // changes with every start; never 0 for a run
  CoreMode mode = CoreMode::NotRunning;
  pid_t pid = -1;            // the core's process; -1 when the helper service did not say
  std::filesystem::path config;
  config::CoreListeners listeners;  // decided by the port check of this start
  bool tun = false;                 // runs with the TUN block (only ever a core of the helper service)
};

// Why the core ended without being asked to, for the log and the page.
struct CoreExit {
  std::string reason;  // "code: 2, signal: none", or what the helper service said
  CoreMode mode = CoreMode::NotRunning;  // how the run that ended ran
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
  // Points the controller client at a core about to start (or started); its address is open to requests.
  void set_api(std::string_view base_url, std::optional<std::string> secret);
  // A start that failed: the address it pointed at is closed again, unless a running core listens there.
  void abandon_controller();
  void set_config_path(std::filesystem::path path);

  // Stops the core in whatever mode it runs (service: STOP over the pipe; child: killed through its
  // handle) and records NotRunning. Never fails; problems are logged.
  void stop();

  // Before a start: stops our running core and a core an earlier client process left, so their ports are free.
  void clear_the_way();

  // Starts the core next to the client as a child (`mihomo -d <dir> -f <file>`), stopping a running one
  // first, and waits for its controller. The configuration's ports must be free (a taken mixed port moves):
  // settle_inbound_ports; the controller is asked only once the child itself listens there, and a mixed port
  // that another program took between the check and the child's bind makes the start check again once. On
  // failure no child is left and the mode is NotRunning. `core_binary` is the found executable; the child is
  // always the one next to the client.
  AppResult<void> start_sidecar(const std::filesystem::path& core_binary, const std::filesystem::path& config);
  // Probes /version with back-off (100 ms doubling to 2 s) until it answers or `limit` has passed: E3002.
  // With a process, the probe goes only to a controller port that this process listens on.
  AppResult<void> wait_for_ready(std::chrono::milliseconds limit, std::optional<pid_t> core = std::nullopt) const;

  // Waits until the core process `core` holds its mixed port (it opens it after its controller): false when
  // another program holds it, or nothing does after the ready limit. Gives up waiting, true, once `ended` says the
  // core is gone.
  bool mixed_port_is_own(pid_t core, std::uint16_t port, const std::function<bool()>& ended) const;

  // The TUN switch records a core that the helper service started (its process as the service reports it)
  // or that it stopped there itself.
  void note_service_started(const std::filesystem::path& config = {}, const config::CoreListeners& listeners = {},
                            bool tun = true);
  void note_service_stopped();

  // The running core's record; nullopt while none runs.
  std::optional<CoreRun> run() const;
  // The port the desktop proxy and the in-app browser may be pointed at: the running core's mixed port, only
  // while it is the core's own listener. Fails with "Mihomo core is not running" when no core runs, and with
  // "Port <n> is not the Mihomo core's listener" when another program (or nothing) listens there; 0 when the
  // core has no mixed port.
  Result<std::uint16_t> own_mixed_port() const;
  // Whether a request may go to `base_url`: not when it is the controller of a run that has ended (another
  // program may listen there now, and would receive the secret).
  bool controller_open(std::string_view base_url) const;

  // Called (on a thread of its own) when the running core ends without being asked to, once the manager has
  // recorded NotRunning: the connection is over. Set by the commands that start the core.
  void set_exit_handler(std::function<void(const CoreExit&)> handler);

  // The number of the running core's run (0 while none runs): work begun on one core can tell that the core
  // it talked to is gone (a delay test cut by a restart, a TUN switch or the core's end), in either mode.
  std::uint64_t run_number() const;
  // Whether the run `number` still runs: nothing was started or stopped since, and its process has not ended
  // (its end may not be recorded yet).
  bool still_running(std::uint64_t number) const;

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
  struct RunState;
  enum class ChildStart { Ready, MixedTaken, Failed };

  void kill_child(bool failed_start);
  // One try of start_sidecar after the way is clear.
  ChildStart start_child_once(const std::filesystem::path& exe, const std::filesystem::path& config,
                              AppResult<void>& failure);
  // The child ended: when it was the running core (not one being stopped or still starting), records
  // NotRunning and tells the exit handler.
  void child_ended(const std::shared_ptr<Child>& child, const ExitStatus& status);
  // Watches the service's core (its process, and the service's word) until it is gone or the run is over.
  void watch_service_core(std::shared_ptr<RunState> run);
  // Records a run as the running one (mode, start time, its controller open).
  void begin_run(CoreRun run);
  // Ends the running run when it is `number` (any run with 0): NotRunning, its controller closed. True when a
  // run was ended here.
  bool end_run(std::uint64_t number);
  // Records NotRunning for a core that ended by itself and calls the exit handler.
  void core_ended(const CoreExit& exit);
  // wait_for_ready for the core process `core` (when known), which must still run while it is waited for.
  AppResult<void> wait_until_ready(std::chrono::milliseconds limit, Child* own, std::optional<pid_t> core) const;

  app::Guarded<std::shared_ptr<RunState>> run_;
  app::Guarded<std::optional<SteadyTime>> start_time_;
  app::Guarded<std::shared_ptr<Child>> child_;
  app::Guarded<std::optional<std::filesystem::path>> config_path_;
  app::Guarded<std::uint32_t> restart_count_{0};
  app::Guarded<CoreApi> api_;
  app::Guarded<CoreTimings> timings_;
  app::Guarded<std::function<void(const CoreExit&)>> exit_handler_;
  // The controller addresses of runs that have ended, and the one of the run being started or running.
  app::Guarded<std::pair<std::string, std::vector<std::string>>> controllers_;
  std::atomic<std::uint64_t> last_run_{0};
  // Taken while the mode is set after a start and while a core's end is judged, so a core that ends just as
  // it became ready is never left recorded as running.
  std::mutex life_mutex_;
  std::mutex start_mutex_;
};

// The process-wide manager, created on first use; lives until the process ends.
CoreManager& core_manager();

}  // namespace tv::core
