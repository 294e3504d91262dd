// The shared life of the traffic and status streams: controller settings, a running flag, and one
// background loop that pauses an interval and runs one cycle against the controller. Start, stop and
// re-pointing are serialised, and a stop waits for the loop to end (its requests are cancelled), so a stale
// loop can never outlive its run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/app_handle.h"
#include "core/core_api.h"
#include "utils/background.h"

namespace tv::events {

// Where a stream polls and how often; copied when a run starts.
struct StreamSettings {
  std::string api_base = core::kDefaultControllerUrl;
  std::optional<std::string> api_secret;
  std::uint64_t interval_ms = 1000;

  bool operator==(const StreamSettings&) const = default;
};

// The shortest pause between two cycles, whatever the interval says: an interval of 0 must not turn the
// loop into a busy one against a controller that fails at once.
inline constexpr std::chrono::milliseconds kMinimumPause{100};

class PollingStream {
 public:
  // One cycle, after each pause; `stop` is set once the run is being stopped.
  using Cycle = std::function<void(const core::CoreApi& api, app::AppHandle& app, std::stop_token stop)>;

  // `label` begins the log lines: "<label> emitter already running", "<label> event emitter started", ...
  PollingStream(std::string label, Cycle cycle, Waiter& waiter);
  ~PollingStream();  // stops the run

  PollingStream(const PollingStream&) = delete;
  PollingStream& operator=(const PollingStream&) = delete;

  // Starts a run through `app` unless one is active (then only a warning is logged).
  void start(std::shared_ptr<app::AppHandle> app);
  // Ends the active run, if any, and waits for its loop to return.
  void stop();
  bool running() const;

  // Replaces the settings; an active run keeps the ones it started with.
  void configure(StreamSettings settings);
  StreamSettings settings() const;
  // Replaces the settings and restarts an active run on them, through the same handle.
  void retarget(StreamSettings settings);
  // Replaces the controller address and secret only (a new core runs there); the interval stays, and an active
  // run goes on at the new address.
  void hand_over(std::string api_base, std::optional<std::string> api_secret);

 private:
  void start_locked(std::shared_ptr<app::AppHandle> app);
  void stop_locked();
  void run(std::stop_token stop, std::shared_ptr<app::AppHandle> app, StreamSettings settings);

  const std::string label_;
  const Cycle cycle_;
  Waiter& waiter_;

  mutable std::mutex mutex_;  // settings_, running_ and app_
  StreamSettings settings_;
  bool running_ = false;
  std::shared_ptr<app::AppHandle> app_;  // the handle of the active run

  std::mutex lifecycle_;  // serialises start, stop and retarget; taken before mutex_
  BackgroundLoop loop_;   // last member: it ends before the others go
};

}  // namespace tv::events
