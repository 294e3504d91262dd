// Background loops: a thread with a stop token, sleeps that a stop request cuts short, and manual time
// for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "utils/clock.h"

namespace tv {

// Where loops wait. Loops take a Waiter (the real one by default); tests pass a ManualTime.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits `duration` or until a stop is requested; false when it ended because of the stop.
  virtual bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) = 0;
};

// The real waiter.
Waiter& real_waiter();

// Interruptible sleep in real time.
bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration);

// Time that moves only when advance() is called: a Clock to read and a Waiter whose sleepers wake once
// their deadline has passed.
class ManualTime final : public Clock, public Waiter {
 public:
  explicit ManualTime(SysTime start = SysTime{});

  SysTime now() const override;
  SteadyTime steady_now() const override;
  bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds by);
  // Blocks until at least `count` threads sleep here (so a test knows a loop reached its wait).
  void wait_for_sleepers(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::chrono::nanoseconds elapsed_{0};
  const SysTime start_;
  std::size_t sleepers_ = 0;
};

// One background loop: start() runs the body on its own thread with a stop token; stop() asks it to end
// and waits for it. running() turns false as soon as the body returns, however it ends.
class BackgroundLoop {
 public:
  BackgroundLoop() = default;
  ~BackgroundLoop();

  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;

  // False (and nothing started) while a previous body still runs.
  bool start(std::function<void(std::stop_token)> body);
  // Requests a stop and waits for the body to return. From inside the body it only requests the stop.
  void stop();
  bool running() const { return running_.load(); }

 private:
  std::mutex mutex_;  // serialises start and stop
  std::jthread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace tv
