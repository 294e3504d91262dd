/*
 * Keeps the record of the one running core, which is either a child spawned here or a process of
 * the helper service. A child start clears what ran before, settles the ports, points the
 * controller client at the core, spawns it, waits until it is ready and only then publishes the
 * run through begin_run. A watcher thread that sees the core end takes the run away with end_run
 * and reports through core_ended, whereas stop() takes it away first, so the watcher stays quiet.
 * life_mutex_ orders publishing against judging an end; the run's number and live flag tell late
 * threads that their run is over.
 */
#include "core/core_manager.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/app_handle.h"
#include "app/logging.h"
#include "app/paths.h"
#include "core/config_path.h"
#include "core/core_binary.h"
#include "core/core_record.h"
#include "core/inbound_ports.h"
#include "platform/port_owner.h"
#include "platform/process_identity.h"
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

// A present value is quoted and an absent one is the bare word none, so a version whose text is
// none still looks different in the log.
std::string optional_text(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "none";
}

// Cuts blanks at both ends and keeps those inside; text made of blanks alone gives an empty
// string. For " ab \r\n" first is 1 and last is 2, so substr(1, 2) gives "ab".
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
  // The thread is detached and holds the manager by reference, which works because core_manager()
  // never destroys it. Its own share of the child keeps the handle valid after the slot has been
  // emptied.
  std::thread([&manager, child = std::move(child), ended] {
    std::optional<ExitStatus> status;
    // wait_for gives nothing when its time runs out, so the hour is only the length of one round
    // and a core may run for any number of them.
    while (!(status = child->wait_for(std::chrono::hours(1)))) {
    }
    // Comes before the termination line and the callback, so output that arrives within the grace
    // is logged ahead of the end.
    child->finish_output(kOutputGrace);
    TV_LOG_WARN(kTarget, "Mihomo process terminated: " + exit_text(*status));
    (manager.*ended)(child, *status);
  }).detach();
}

SpawnOptions output_to_log() {
  SpawnOptions options;
  // A client that crashes must not leave its core holding the ports (and answering as if it were ours).
  options.die_with_parent = true;
  // The trim also drops a carriage return left at the end of a line, which would otherwise land in
  // the log record.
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

// ordered_json keeps keys in the order they are inserted, so the order of these assignments is the
// order in the output; the plain json type would sort them by name.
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

// Threads share this through shared_ptr and may hold it after the run has left run_. Everything
// but live is filled in before the run is published and stays unchanged; live is atomic because
// end_run clears it outside the lock of run_.
struct CoreManager::RunState {
  CoreRun run;
  std::string controller;  // the base URL the client talks to it at
  std::atomic<bool> live{true};
  std::unique_ptr<platform::ExitWatch> process;  // sees the core's end at once, before anyone records it
};

namespace {

std::uint16_t port_of_base(std::string_view base_url) {
  const auto colon = base_url.rfind(':');
  if (colon == std::string_view::npos) return 0;
  unsigned long port = 0;
  for (char c : base_url.substr(colon + 1)) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so port never grows past 655359 before it is refused and a long
    // run of digits cannot overflow.
    if (port > 65535) return 0;
  }
  return static_cast<std::uint16_t>(port);
}

// The pid the helper service reports for its core, when it runs one.
std::optional<pid_t> service_core_pid() {
  auto status = service::query_status();
  if (!status || !status->starts_with("Running|")) return std::nullopt;
  // "Running|" is 8 characters, so for "Running|4321" the number starts at offset 8 and gives
  // 4321. atoi gives 0 when no digits follow, which the next line turns into no pid.
  const pid_t pid = static_cast<pid_t>(std::atoi(status->c_str() + 8));
  return pid > 0 ? std::optional(pid) : std::nullopt;
}

}  // namespace

namespace {

// first is the address in use and second the list of closed ones. A new start often reuses the
// port of an ended run, so the address has to leave the closed list or its requests would stay
// refused.
void open_controller(std::pair<std::string, std::vector<std::string>>& known, const std::string& base) {
  std::erase(known.second, base);
  known.first = base;
}

// Looks before adding, so closing the same address twice is harmless and repeated runs on one port
// do not lengthen the list.
void close_controller(std::pair<std::string, std::vector<std::string>>& known, const std::string& base) {
  if (known.first == base) known.first.clear();
  if (std::find(known.second.begin(), known.second.end(), base) == known.second.end()) known.second.push_back(base);
}

}  // namespace

CoreManager::CoreManager() : api_(CoreApi(kDefaultControllerUrl, std::nullopt)) {
  // The guard looks the manager up when it is called, not here: calling core_manager() during
  // construction would re-enter the initialisation of the static being built.
  set_controller_guard([](std::string_view base_url) { return core_manager().controller_open(base_url); });
}

CoreManager::~CoreManager() = default;

CoreStatus CoreManager::status() const {
  CoreStatus status;
  // mode, running and service_mode all come from this single read, so they agree with each other
  // even if the core ends while the rest is gathered.
  status.mode = mode();
  status.running = status.mode != CoreMode::NotRunning;
  status.service_mode = status.mode == CoreMode::Service;
  if (!status.running) return status;
  // The request runs on a copy: no lock is held while the controller takes its time.
  if (auto version = api_.get().health_check()) status.version = std::move(version->version);
  if (auto started = start_time_.get()) {
    auto elapsed = std::chrono::steady_clock::now() - *started;
    // The cast cuts off the fraction: 90.7 seconds are reported as 90.
    status.uptime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  return status;
}

CoreMode CoreManager::mode() const {
  return run_.read([](const std::shared_ptr<RunState>& state) {
    return state && state->live.load() ? state->run.mode : CoreMode::NotRunning;
  });
}

// Hands out a copy made under the lock, so the caller's record stays readable after the run ends
// but may be out of date; still_running tells whether it is.
std::optional<CoreRun> CoreManager::run() const {
  return run_.read([](const std::shared_ptr<RunState>& state) -> std::optional<CoreRun> {
    if (!state || !state->live.load()) return std::nullopt;
    return state->run;
  });
}

std::uint64_t CoreManager::run_number() const {
  auto current = run();
  return current ? current->number : 0;
}

CoreApi CoreManager::api_client() const { return api_.get(); }

// The timeout is read anew here, so changed timings reach the client with the next call. Until the
// second write is done the address may still be on the closed list, so requests to it belong after
// this call returns.
void CoreManager::set_api(std::string_view base_url, std::optional<std::string> secret) {
  const auto timeout = timings_.get().controller_timeout;
  api_.write([&](CoreApi& api) { api = CoreApi(base_url, std::move(secret), timeout); });
  controllers_.write([&](auto& known) { open_controller(known, std::string(base_url)); });
}

void CoreManager::abandon_controller() {
  const std::string base = api_.get().base_url();
  const auto current = run_.get();
  // Compares with the recorded run because a failed start may have pointed at the address a live
  // core uses; closing that would cut off the running core.
  if (current && current->controller == base) return;
  controllers_.write([&](auto& known) { close_controller(known, base); });
}

void CoreManager::set_config_path(fs::path path) { config_path_.set(std::move(path)); }

// An address nobody has closed counts as open, including one that was never used. The address in
// use is compared first, then the closed list, then the state of the run that owns it.
bool CoreManager::controller_open(std::string_view base_url) const {
  const bool open = controllers_.read([&](const std::pair<std::string, std::vector<std::string>>& known) {
    if (known.first == base_url) return true;
    return std::find(known.second.begin(), known.second.end(), base_url) == known.second.end();
  });
  if (!open) return false;
  // The running core's own address is open only while its process runs: once it has begun to end, another
  // program may listen there before the end is recorded.
  return run_.read([&](const std::shared_ptr<RunState>& state) {
    if (!state || state->controller != base_url) return true;
    // A run without a known pid has no ExitWatch, so for it the live flag alone decides.
    return state->live.load() && !(state->process && state->process->ending());
  });
}

// Both callers hold life_mutex_. The controller address is taken from api_, so set_api must have
// run for this core before.
void CoreManager::begin_run(CoreRun run) {
  auto state = std::make_shared<RunState>();
  // Counts up from 0, so the first run is 1 and 0 stays free to mean no run in run_number() and
  // any run in end_run().
  run.number = ++last_run_;
  if (run.pid > 0) state->process = std::make_unique<platform::ExitWatch>(run.pid);
  state->run = std::move(run);
  state->controller = api_.get().base_url();
  controllers_.write([&](auto& known) { open_controller(known, state->controller); });
  // Set before the run is published, so a reader that sees the run also finds its start time.
  // Uptime therefore counts from readiness, not from the spawn.
  start_time_.set(std::chrono::steady_clock::now());
  run_.set(state);
  if (state->run.mode == CoreMode::Service) watch_service_core(state);
}

bool CoreManager::end_run(std::uint64_t number) {
  // The number is compared and the slot emptied in one locked step, so when a stop and a watcher
  // both end run 3, one gets true and the other false. That result decides who reports the end.
  auto ended = run_.write([&](std::shared_ptr<RunState>& slot) -> std::shared_ptr<RunState> {
    if (!slot || (number != 0 && slot->run.number != number)) return nullptr;
    return std::exchange(slot, nullptr);
  });
  if (!ended) return false;
  // Over before anything else happens: work begun on this run sees it so at once.
  ended->live.store(false);
  start_time_.set(std::nullopt);
  controllers_.write([&](auto& known) { close_controller(known, ended->controller); });
  // A child's process record is dropped by kill_child or child_ended; for a core of the service
  // this is the place.
  if (ended->run.mode == CoreMode::Service) forget_core_process(ended->run.pid);
  return true;
}

// Does nothing when no child is held. failed_start changes only the wording of the log.
void CoreManager::kill_child(bool failed_start) {
  std::shared_ptr<Child> child;
  bool killed = false;
  // Emptying the slot marks the end as intended: child_ended later finds another value there and
  // returns. The wait for the exit follows after this lock is released, so readers of child_ are
  // not held up for the grace period.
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
  const auto current = run_.get();
  // Only a published run is stopped here. A child that is still starting has no run yet and is
  // cleaned up by start_child_once.
  if (!current) return;
  const CoreMode mode = current->run.mode;
  TV_LOG_INFO(kTarget, "Stopping Mihomo core (mode: " + std::string(mode_text(mode)) + ")...");
  {
    std::lock_guard life(life_mutex_);
    // The run ends before the core does, so its controller is closed to requests at once and the
    // watcher does not take the coming exit for a crash. The lock is released before the slow part
    // below.
    end_run(current->run.number);
  }
  if (mode == CoreMode::Service) {
    // A failure is only logged, since the run is already recorded as ended.
    if (auto stopped = service::stop_core_via_service(); !stopped) {
      TV_LOG_WARN(kTarget, "Failed to stop core via service: " + stopped.error());
    }
  } else {
    kill_child(false);
  }
  TV_LOG_INFO(kTarget, "Mihomo core stopped");
}

bool CoreManager::still_running(std::uint64_t number) const {
  const auto current = run_.get();
  if (!current || number == 0 || current->run.number != number || !current->live.load()) return false;
  // The service's core is looked at itself: its end may not be recorded yet.
  if (current->run.mode != CoreMode::Sidecar) return current->run.pid <= 0 || platform::process_running(current->run.pid);
  // Asks the child itself, so an exit that the monitor thread has not handled yet already counts
  // as the end.
  return child_.read([](const std::shared_ptr<Child>& child) { return child && !child->try_wait(); });
}

void CoreManager::set_exit_handler(std::function<void(const CoreExit&)> handler) {
  exit_handler_.set(std::move(handler));
}

void CoreManager::child_ended(const std::shared_ptr<Child>& child, const ExitStatus& status) {
  {
    std::lock_guard life(life_mutex_);
    // A child taken out of the slot was stopped on purpose; one not yet running is its start's to judge.
    const bool held = child_.read([&](const std::shared_ptr<Child>& slot) { return slot == child; });
    const auto current = run_.get();
    if (!held || !current || current->run.mode != CoreMode::Sidecar || current->run.pid != child->pid()) return;
    // Slot, process record and run are cleared under one hold of life_mutex_, so no start can
    // publish a run in between.
    child_.write([](std::shared_ptr<Child>& slot) { slot.reset(); });
    forget_core_process(child->pid());
    end_run(current->run.number);
  }
  // Called after the lock is released: a handler that stops or starts the core needs life_mutex_
  // itself, and the mutex is not recursive.
  core_ended(CoreExit{exit_text(status), CoreMode::Sidecar});
}

void CoreManager::core_ended(const CoreExit& exit) {
  TV_LOG_ERROR(kTarget, "Mihomo core exited by itself (" + exit.reason + "): the core is not running and the "
                        "connection has ended");
  TV_LOG_INFO(kTarget, "Core mode reset to NotRunning");
  // Without a handler the end is only logged.
  if (auto handler = exit_handler_.get()) handler(exit);
}

// The thread leaves in one of three ways: the run was ended elsewhere, end_run finds it already
// taken, or it ends the run itself and reports why.
void CoreManager::watch_service_core(std::shared_ptr<RunState> state) {
  std::thread([this, state = std::move(state)] {
    // The core's own end is seen at once; the service's word covers a process that could not be watched.
    const platform::ExitWatch process(state->run.pid);
    int silent = 0;
    for (;;) {
      // Read every round, so changed timings apply from the next pause.
      const auto pause = timings_.get().service_watch;
      // ended_within cuts the pause short when the process ends. An unwatched process gets a plain
      // sleep instead, and the comma expression then yields false, leaving the verdict to the
      // service's answer.
      const bool ended = process.watching() ? process.ended_within(pause)
                                            : (std::this_thread::sleep_for(pause), false);
      // Checked before the result is used: a stop during the pause also ends the process, and that
      // must not be reported as an unexpected exit.
      if (!state->live.load()) return;
      std::optional<std::string> gone;
      if (ended) {
        gone = "the core process of the service ended";
      } else if (auto status = service::query_status(); status && status->starts_with("Stopped")) {
        gone = "the service reports its core stopped";
      } else if (!status) {
        // A service that stopped took its core with it; a busy one still answers on the controller.
        const bool answers = static_cast<bool>(api_.get().health_check());
        // Counts rounds in a row: silence, answer, silence gives 1, 0, 1 and the watch goes on,
        // while two silent rounds give 2 and end the run.
        silent = answers ? 0 : silent + 1;
        if (silent >= 2) gone = "the service does not answer (" + status.error() + ") and neither does the core";
      } else {
        silent = 0;
      }
      if (!gone) continue;
      {
        std::lock_guard life(life_mutex_);
        // False means a stop got there first, so nothing is reported.
        if (!end_run(state->run.number)) return;
      }
      core_ended(CoreExit{*gone, CoreMode::Service});
      return;
    }
  }).detach();
}

void CoreManager::clear_the_way() {
  if (mode() != CoreMode::NotRunning) {
    TV_LOG_INFO(kTarget, "Core already running, stopping first...");
    stop();
  }
  // Runs in any case, because the mode covers only the core this process recorded.
  stop_left_core();
}

// On Ready failure is left untouched; on the other two outcomes it holds the reason, no child is
// held and the controller address is closed. MixedTaken is the only outcome the caller tries
// again.
CoreManager::ChildStart CoreManager::start_child_once(const fs::path& exe, const fs::path& config,
                                                      AppResult<void>& failure) {
  const fs::path dir = config.has_parent_path() ? config.parent_path() : config;
  auto listeners = settle_inbound_ports(config);
  if (!listeners) {
    failure = fail(AppError::runtime(std::move(listeners).error()));
    return ChildStart::Failed;
  }
  // The controller client follows the file the core is about to run on.
  const std::string base = "http://127.0.0.1:" + std::to_string(listeners->controller_port);
  const std::optional<std::string> secret =
      listeners->secret.empty() ? std::nullopt : std::optional<std::string>(listeners->secret);
  // Must come before the spawn and the wait, since wait_until_ready and begin_run both take the
  // address from the client. A second try sets it again from its own port check.
  set_api(base, secret);
  set_config_path(config);
  auto spawned = spawn({exe.string(), "-d", app::path_text(dir), "-f", app::path_text(config)}, output_to_log());
  // No child exists yet, so only the controller has to be closed, without give_up.
  if (!spawned) {
    TV_LOG_ERROR(kTarget, "Failed to spawn sidecar: " + spawned.error());
    abandon_controller();
    failure = fail(AppError::core_start_failed(spawned.error()));
    return ChildStart::Failed;
  }
  auto child = std::make_shared<Child>(std::move(spawned).value());
  TV_LOG_INFO(kTarget, "Mihomo sidecar spawned with PID: " + std::to_string(child->pid()));
  kill_child(false);  // a handle left by an earlier start never outlives its replacement
  record_core_process(child->pid());
  // Comes after kill_child, which would otherwise kill the new child. Until begin_run has
  // published the run, child_ended ignores this child's end, so an early exit is caught by the
  // try_wait calls below.
  child_.set(child);
  monitor_core_sidecar(*this, child, &CoreManager::child_ended);

  const auto give_up = [&](AppResult<void> why, ChildStart outcome) {
    kill_child(true);
    abandon_controller();
    TV_LOG_INFO(kTarget, "Core mode reset to NotRunning");
    failure = std::move(why);
    return outcome;
  };
  TV_LOG_INFO(kTarget, "Waiting for Mihomo core to become ready...");
  // The child lets the wait notice an exit, and the pid lets it check who listens on the
  // controller port.
  auto ready = wait_until_ready(timings_.get().ready_limit, child.get(), child->pid());
  if (!ready) {
    TV_LOG_ERROR(kTarget, "Mihomo core failed to start: " + ready.error().display());
    TV_LOG_INFO(kTarget, "Cleaning up failed core process...");
    return give_up(std::move(ready), ChildStart::Failed);
  }
  // Skipped when no mixed port is configured. If the child ends during this wait the check passes,
  // and the try_wait under the lock below catches the exit.
  if (listeners->mixed_port &&
      !mixed_port_is_own(child->pid(), *listeners->mixed_port, [&] { return child->try_wait().has_value(); })) {
    TV_LOG_WARN(kTarget, port_taken_text(*listeners->mixed_port, "mixed-port") + " since the check");
    return give_up(fail(AppError::runtime(port_taken_text(*listeners->mixed_port, "mixed-port"))),
                   ChildStart::MixedTaken);
  }
  {
    // One hold covers the last look at the child and the publishing. A child that ended before is
    // seen by try_wait; one that ends after makes child_ended wait for the lock and then find the
    // run to end.
    std::lock_guard life(life_mutex_);
    if (auto ended = child->try_wait()) {
      TV_LOG_ERROR(kTarget, "Mihomo process exited as it became ready: " + exit_text(*ended));
      return give_up(fail(AppError::core_api_unavailable()), ChildStart::Failed);
    }
    // The 0 is replaced by begin_run with the next number. The listeners are moved, so they must
    // not be used after this.
    begin_run(CoreRun{0, CoreMode::Sidecar, child->pid(), config, std::move(*listeners), false});
  }
  return ChildStart::Ready;
}

AppResult<void> CoreManager::start_sidecar(const fs::path& core_binary, const fs::path& config) {
  (void)core_binary;  // the search only has to succeed: the child is always the core next to the client
  // Comes before the checks below, so even a start that fails on a missing configuration leaves
  // the earlier core stopped.
  clear_the_way();
  TV_LOG_INFO(kTarget, "Starting Mihomo core via sidecar", {"config", quoted(config)});
  if (!file_exists(config)) {
    TV_LOG_ERROR(kTarget, "Config file not found: " + quoted(config));
    return fail(AppError::config_not_found(app::path_text(config)));
  }
  if (!app::global_app_handle()) {
    TV_LOG_ERROR(kTarget, "AppHandle not initialized");
    return fail(AppError::runtime("AppHandle not initialized"));
  }
  auto exe = sidecar_binary();
  if (!exe) {
    TV_LOG_ERROR(kTarget, "Failed to create sidecar command: " + exe.error().display());
    return fail(AppError::core_start_failed(exe.error().display()));
  }
  AppResult<void> failure;
  // A port another program took between the check and the core's bind is seen and checked once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // MixedTaken on the first try leads to a second with a fresh port check; on the second try the
    // loop runs out and that error is returned. Failed leaves at once.
    const ChildStart outcome = start_child_once(*exe, config, failure);
    if (outcome == ChildStart::Ready) {
      TV_LOG_INFO(kTarget, "Core mode set to Sidecar");
      TV_LOG_INFO(kTarget, "Mihomo core started successfully");
      return {};
    }
    if (outcome == ChildStart::Failed) break;
  }
  return failure;
}

AppResult<void> CoreManager::wait_for_ready(milliseconds limit, std::optional<pid_t> core) const {
  // With no child given, an exit is not noticed and the wait runs to its limit; the port's owner
  // is checked only when core is known.
  return wait_until_ready(limit, nullptr, core);
}

// Each round checks the limit, the child's exit and the port's owner, then probes and pauses. The
// limit is looked at only at the top of a round, so a probe or pause under way can carry the
// return past it.
AppResult<void> CoreManager::wait_until_ready(milliseconds limit, Child* own, std::optional<pid_t> core) const {
  const auto start = std::chrono::steady_clock::now();
  auto delay = milliseconds(100);
  std::uint32_t attempts = 0;
  const std::uint16_t controller = port_of_base(api_.get().base_url());
  const auto controller_taken = [&] {
    const std::string text = port_taken_text(controller, "external-controller");
    TV_LOG_ERROR(kTarget, text);
    return fail(AppError::runtime(text));
  };
  const auto owner_now = [&] {
    // Without a pid or a port there is nothing to compare, so the answer is Process and the probe
    // goes ahead.
    return core && controller != 0 ? platform::port_owner(*core, controller) : platform::PortOwner::Process;
  };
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
        // A core that finds its controller port taken ends at once: whenever that is seen, the port is named.
        if (owner_now() == platform::PortOwner::Other) return controller_taken();
        return fail(AppError::core_api_unavailable());
      }
    }
    ++attempts;
    // The secret goes only to the core's own listener: another program may have taken the port meanwhile.
    const auto owner = owner_now();
    if (owner == platform::PortOwner::Other) return controller_taken();
    // Starts as a failure, so a round in which nobody listens yet sends no request and simply
    // counts as a failed attempt. Process and Unknown both let the request go.
    AppResult<VersionResponse> probe = fail(AppError::core_api_unavailable());
    if (owner != platform::PortOwner::None) probe = api_.get().health_check();
    // An answer does not count once the child has ended; the next round then finds the exit and
    // reports it.
    if (probe && own != nullptr && own->try_wait()) probe = fail(AppError::core_api_unavailable());
    if (probe) {
      TV_LOG_INFO(kTarget, "Mihomo core ready after " + std::to_string(attempts) + " attempts (" +
                               format_duration(std::chrono::steady_clock::now() - start) +
                               "), version: " + probe->version);
      return {};
    }
    TV_LOG_INFO(kTarget, "Health check attempt " + std::to_string(attempts) + " failed: " + probe.error().display() +
                             ", retrying in " + format_duration(delay));
    std::this_thread::sleep_for(delay);
    // The pauses run 100, 200, 400, 800, 1600 and then 2000 ms. If every probe failed instantly, a
    // limit of 15 seconds would allow 11 attempts, the last at 13.1 seconds.
    delay = std::min(delay * 2, milliseconds(2000));
  }
}

bool CoreManager::mixed_port_is_own(pid_t core, std::uint16_t port, const std::function<bool()>& ended) const {
  const auto deadline = std::chrono::steady_clock::now() + timings_.get().ready_limit;
  // The first look comes without a pause; after that the pauses are 10, 20, 40, 80, 160 and then
  // 200 ms.
  for (auto pause = milliseconds(10);; pause = std::min(pause * 2, milliseconds(200))) {
    const auto owner = platform::port_owner(core, port);
    // An owner that cannot be determined counts as the core, so a system that does not tell will
    // not block a start.
    if (owner == platform::PortOwner::Process || owner == platform::PortOwner::Unknown) return true;
    if (owner == platform::PortOwner::Other) return false;
    // Nothing there yet: the core opens its proxy listener after its controller.
    if (ended()) return true;
    // Still nothing once its time is up: its bind failed (another program held the port at that moment) and it
    // runs without its proxy listener, which would leave the desktop without a network.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

Result<std::uint16_t> CoreManager::own_mixed_port() const {
  const auto current = run();
  if (!current) return fail(std::string("Mihomo core is not running"));
  const std::uint16_t port = current->listeners.mixed_port.value_or(0);
  // No mixed port is a success with 0, so callers must tell 0 apart from a usable port.
  if (port == 0) return port;
  const auto owner = current->pid > 0 ? platform::port_owner(current->pid, port) : platform::PortOwner::Unknown;
  // still_running is asked after the port lookup, so a run that ended or was replaced during the
  // lookup does not get its port handed out.
  if ((owner == platform::PortOwner::Process || owner == platform::PortOwner::Unknown) && still_running(current->number)) {
    return port;
  }
  // Nothing listening is as bad as another program: the desktop would lose its network.
  const std::string text = "Port " + std::to_string(port) + " is not the Mihomo core's listener";
  TV_LOG_ERROR(kTarget, text);
  return fail(text);
}

void CoreManager::note_service_started(const fs::path& config, const config::CoreListeners& listeners, bool tun) {
  // Asked before life_mutex_ is taken, so a slow service does not hold up the judging of an end.
  // -1 stands for a service that reports no running core.
  const pid_t pid = service_core_pid().value_or(-1);
  // A client killed while the service runs its core leaves a record, so that the next client stops that core.
  if (pid > 0) record_core_process(pid, true);
  std::lock_guard life(life_mutex_);
  begin_run(CoreRun{0, CoreMode::Service, pid, config, listeners, tun});
}

void CoreManager::note_service_stopped() {
  std::lock_guard life(life_mutex_);
  const auto current = run_.get();
  // A child's run is left alone, and a second call finds nothing to end. Ending the run also lets
  // its watcher thread leave.
  if (current && current->run.mode == CoreMode::Service) end_run(current->run.number);
}

std::uint32_t CoreManager::count_restart() {
  // Adds and reads in one locked step, so two restarts at the same time get different counts.
  return restart_count_.write([](std::uint32_t& count) { return ++count; });
}

std::optional<pid_t> CoreManager::child_pid() const {
  // Reads the slot, not the run, so the pid is there as soon as the child is stored, before the
  // core is ready.
  return child_.read([](const std::shared_ptr<Child>& child) -> std::optional<pid_t> {
    if (!child) return std::nullopt;
    return child->pid();
  });
}

// The lock lasts as long as the caller keeps the returned object. It is separate from life_mutex_,
// so an exit can be judged during a long start.
std::unique_lock<std::mutex> CoreManager::lock_starts() { return std::unique_lock(start_mutex_); }

CoreTimings CoreManager::timings() const { return timings_.get(); }

void CoreManager::set_timings(const CoreTimings& timings) { timings_.set(timings); }

void CoreManager::reset_for_tests() {
  // Goes first, so the monitor thread finds the slot empty and calls no handler.
  kill_child(false);
  end_run(0);
  exit_handler_.set(nullptr);
  start_time_.set(std::nullopt);
  config_path_.set(std::nullopt);
  restart_count_.set(0);
  timings_.set(CoreTimings{});
  api_.set(CoreApi(kDefaultControllerUrl, std::nullopt));
  // Comes after end_run, which puts the ended run's address on the closed list. The run counter is
  // not reset, so numbers from before stay distinct.
  controllers_.set({});
}

CoreManager& core_manager() {
  // Never destroyed: commands and the exit clean-up may still use it while statics go away.
  static CoreManager* manager = new CoreManager();
  return *manager;
}

}  // namespace tv::core
