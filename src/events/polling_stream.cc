/*
 * Runs a callback repeatedly on a background loop, with settings copied at the start of each run.
 * Public calls that start or stop a run hold lifecycle_ throughout, while mutex_ is held only
 * briefly to read or change the shared state. Re-pointing an active run means stopping it and
 * starting another with the same handle.
 */
#include "events/polling_stream.h"

#include <algorithm>

#include "app/logging.h"

namespace tv::events {

namespace {

constexpr const char* kTarget = "tessavorn::events";

// The interval as a pause, no shorter than the minimum and short enough to add to a clock reading.
std::chrono::nanoseconds pause_of(std::uint64_t interval_ms) {
  // One year in milliseconds, about 3.2e16 ns, which fits a 64-bit count; a huge interval would
  // overflow in the conversion.
  constexpr std::uint64_t kLongest = 365ull * 24 * 3600 * 1000;
  return std::max<std::chrono::nanoseconds>(std::chrono::milliseconds(std::min(interval_ms, kLongest)),
                                            kMinimumPause);
}

}  // namespace

PollingStream::PollingStream(std::string label, Cycle cycle, Waiter& waiter)
    : label_(std::move(label)), cycle_(std::move(cycle)), waiter_(waiter) {}

PollingStream::~PollingStream() { stop(); }

void PollingStream::start(std::shared_ptr<app::AppHandle> app) {
  std::lock_guard lifecycle(lifecycle_);
  start_locked(std::move(app));
}

void PollingStream::stop() {
  std::lock_guard lifecycle(lifecycle_);
  stop_locked();
}

bool PollingStream::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void PollingStream::configure(StreamSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

StreamSettings PollingStream::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void PollingStream::hand_over(std::string api_base, std::optional<std::string> api_secret) {
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<app::AppHandle> app;
  {
    std::lock_guard lock(mutex_);
    settings_.api_base = std::move(api_base);
    settings_.api_secret = std::move(api_secret);
    // Copied before stop_locked clears app_; null means no run is active, so only the settings
    // change.
    app = app_;
  }
  // A run on the old address would tell the page about a core that is no longer the one running.
  if (!app) return;
  stop_locked();
  start_locked(std::move(app));
}

void PollingStream::retarget(StreamSettings settings) {
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<app::AppHandle> app;
  {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    app = app_;
  }
  if (!app) return;
  stop_locked();
  start_locked(std::move(app));
}

void PollingStream::start_locked(std::shared_ptr<app::AppHandle> app) {
  StreamSettings copy;
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      TV_LOG_WARN(kTarget, label_ + " emitter already running");
      return;
    }
    running_ = true;
    app_ = app;
    // Taken under the same lock that sets running_, so a later configure affects only the next
    // run.
    copy = settings_;
  }
  loop_.start([this, app = std::move(app), copy = std::move(copy)](std::stop_token stop) mutable {
    run(std::move(stop), std::move(app), std::move(copy));
  });
  TV_LOG_INFO(kTarget, label_ + " event emitter started");
}

void PollingStream::stop_locked() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    app_.reset();
  }
  // Called with mutex_ released, so a cycle still in progress can call running() or settings()
  // without deadlock. A cycle must not call stop() itself, as it would wait for its own loop.
  loop_.stop();
  TV_LOG_INFO(kTarget, label_ + " event emitter stopped");
}

void PollingStream::run(std::stop_token stop, std::shared_ptr<app::AppHandle> app, StreamSettings settings) {
  const core::CoreApi api = core::new_core_api(settings.api_base, settings.api_secret);
  const auto pause = pause_of(settings.interval_ms);
  // The pause comes first, so a new run makes no request until one interval has passed.
  while (waiter_.sleep_for(stop, pause)) {
    cycle_(api, *app, stop);
  }
  TV_LOG_DEBUG(kTarget, label_ + " polling loop received stop signal");
  TV_LOG_DEBUG(kTarget, label_ + " polling loop exited");
}

}  // namespace tv::events
